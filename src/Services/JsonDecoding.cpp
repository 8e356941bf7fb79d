#include "Services/JsonDecoding.h"

#include "Services/DecodingError.h"

namespace JsonDecoding {

namespace {

const Value *member(const Value &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Value &expect(const Value *value, bool (Value::*isType)() const noexcept)
{
    if (!value || !(value->*isType)())
        throw DecodingError();
    return *value;
}

} // namespace

Value object(const QByteArray &body)
{
    Value value = Value::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!value.is_object())
        throw DecodingError();
    return value;
}

std::optional<Value> optionalObject(const Value &object, const char *key)
{
    if (const Value *value = member(object, key))
        return expect(value, &Value::is_object);
    return std::nullopt;
}

std::optional<Value> optionalArray(const Value &object, const char *key)
{
    if (const Value *value = member(object, key))
        return expect(value, &Value::is_array);
    return std::nullopt;
}

std::optional<QString> optionalString(const Value &object, const char *key)
{
    if (const Value *value = member(object, key))
        return QString::fromStdString(expect(value, &Value::is_string).get<std::string>());
    return std::nullopt;
}

const Value &objectElement(const Value &element)
{
    return expect(&element, &Value::is_object);
}

Value requiredArray(const Value &object, const char *key)
{
    return expect(member(object, key), &Value::is_array);
}

QString requiredString(const Value &object, const char *key)
{
    return QString::fromStdString(expect(member(object, key), &Value::is_string).get<std::string>());
}

} // namespace JsonDecoding
