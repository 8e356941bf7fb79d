/*
 * Reads typed members out of parsed JSON in two steps: one helper looks a member up and turns
 * missing and null into a null pointer, the other checks the type and throws. The optional readers
 * test that pointer first; the required ones pass it straight on, so there an absent member fails
 * just like one of the wrong type.
 */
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

// `isType` points to a member function such as `Value::is_array`, so one check serves objects,
// arrays and strings. A null `value` throws too.
const Value &expect(const Value *value, bool (Value::*isType)() const noexcept)
{
    if (!value || !(value->*isType)())
        throw DecodingError();
    return *value;
}

} // namespace

bool nestsTooDeep(const QByteArray &bytes)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            // In the text "a\"[" the quote after the backslash is skipped, so the string stays
            // open and the bracket is not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // 64 open brackets pass; the 65th ends the scan at once.
            if (++depth > maximumDepth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Guarded by depth > 0: stray closing brackets must not push the count below zero and
            // so let deeper nesting through.
            --depth;
        }
    }
    return false;
}

Value object(const QByteArray &body)
{
    Value value = parse(body);
    // A discarded value is no object, so broken JSON and too deep nesting throw here as well.
    if (!value.is_object())
        throw DecodingError();
    return value;
}

const Value *optionalObject(const Value &object, const char *key)
{
    if (const Value *value = member(object, key))
        return &expect(value, &Value::is_object);
    return nullptr;
}

const Value *optionalArray(const Value &object, const char *key)
{
    if (const Value *value = member(object, key))
        return &expect(value, &Value::is_array);
    return nullptr;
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

const Value &requiredArray(const Value &object, const char *key)
{
    return expect(member(object, key), &Value::is_array);
}

QString requiredString(const Value &object, const char *key)
{
    return QString::fromStdString(expect(member(object, key), &Value::is_string).get<std::string>());
}

} // namespace JsonDecoding
