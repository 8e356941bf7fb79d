#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Strict reading of answers: a member may be missing or null where it is optional, but a member
// of the wrong type fails the whole answer with DecodingError, as does a body that is not JSON.
namespace JsonDecoding {

using Value = nlohmann::json;

/// The body as a JSON object.
Value object(const QByteArray &body);

/// The member as an object; none when missing or null.
std::optional<Value> optionalObject(const Value &object, const char *key);
/// The member as an array; none when missing or null.
std::optional<Value> optionalArray(const Value &object, const char *key);
/// The member as a text; none when missing or null.
std::optional<QString> optionalString(const Value &object, const char *key);

/// An element of an array that must be an object.
const Value &objectElement(const Value &element);
Value requiredArray(const Value &object, const char *key);
QString requiredString(const Value &object, const char *key);

} // namespace JsonDecoding
