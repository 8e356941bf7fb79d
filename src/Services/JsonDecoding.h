#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Strict reading of answers: a member may be missing or null where it is optional, but a member
// of the wrong type fails the whole answer with DecodingError, as does a body that is not JSON.
//
// Members are handed out as references into the value they belong to, never as copies: keep that
// value alive while reading them (the overloads for temporaries are deleted for that reason).
namespace JsonDecoding {

using Value = nlohmann::json;

/// Deepest nesting of arrays and objects that is read. The program's own files and the answers it
/// reads nest a few levels; far deeper documents are refused before they are parsed, because
/// copying, comparing or writing a value recurses once per level.
inline constexpr int maximumDepth = 64;

/// Whether arrays and objects in the bytes nest deeper than `maximumDepth`. Only brackets outside
/// strings are counted; whether the bytes are JSON is left to the parser.
bool nestsTooDeep(const QByteArray &bytes);

/// The bytes as JSON (`Value` or `nlohmann::ordered_json`); a discarded value (`is_discarded()`)
/// when they are not JSON or nest deeper than `maximumDepth`.
template <typename Json = Value>
Json parse(const QByteArray &bytes)
{
    if (nestsTooDeep(bytes))
        return Json(Json::value_t::discarded);
    return Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
}

/// The body as a JSON object.
Value object(const QByteArray &body);

/// The member as an object; null when missing or null.
const Value *optionalObject(const Value &object, const char *key);
/// The member as an array; null when missing or null.
const Value *optionalArray(const Value &object, const char *key);
/// The member as a text; none when missing or null.
std::optional<QString> optionalString(const Value &object, const char *key);

/// An element of an array that must be an object.
const Value &objectElement(const Value &element);
const Value &requiredArray(const Value &object, const char *key);
QString requiredString(const Value &object, const char *key);

const Value *optionalObject(Value &&, const char *) = delete;
const Value *optionalArray(Value &&, const char *) = delete;
const Value &objectElement(Value &&) = delete;
const Value &requiredArray(Value &&, const char *) = delete;

} // namespace JsonDecoding
