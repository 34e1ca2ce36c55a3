/*
 * Turns contract objects into JSON text and fills them from it, both driven by the field list that
 * DescribeFields supplies. Writing runs from ToJson to TJsonWriter::Object, which calls WriteField
 * for each field and is called again for nested objects. Reading starts in PopulateContract, which
 * checks size and depth before parsing; Populate then matches members to fields, and ReadField
 * converts the values and descends again. The writer keeps its comma state between calls, so Begin
 * and End calls must pair up and each Key needs one value after it. An error while reading leaves
 * the fields already filled with their new values.
 */
#include "Vanteo.Json.JsonContracts.h"

#include "platform/Format.h"
#include "platform/Profile.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace Vanteo {

using platform::Format;
using TJson = nlohmann::json;

namespace {

// ---- Writing ----------------------------------------------------------------------------

constexpr char32_t KReplacementCharacter = 0xFFFD;

// The code point at AText[AIndex] and its length in bytes; an invalid sequence gives the
// replacement character and the length of its longest valid-looking start (at least 1),
// so the next character is read from the first byte that cannot continue it.
char32_t DecodeUtf8(std::string_view AText, std::size_t AIndex, std::size_t& ALength) {
    // Unsigned, because bytes from 0x80 up would compare as negative where char is signed.
    const auto byte = [&](std::size_t AAt) { return static_cast<unsigned char>(AText[AAt]); };
    const unsigned char lead = byte(AIndex);
    // The caller advances by this length, so even a bad lead byte must count as one or its loop
    // would not end.
    ALength = 1;
    if (lead < 0x80)
        return lead;
    std::size_t count;
    char32_t code;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could begin nothing but overlong forms of ASCII, so two-byte leads start at C2.
    // The bytes C3 A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        code = lead & 0x0F;
        // No overlong forms and no UTF-16 surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        code = lead & 0x07;
        // No overlong forms and nothing beyond U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return KReplacementCharacter;
    }
    // The length grows with each accepted byte: E2 82 followed by "A" gives the replacement
    // character with length 2, and "A" is read next.
    for (std::size_t i = 1; i <= count; ++i) {
        if (AIndex + i >= AText.size() || byte(AIndex + i) < low || byte(AIndex + i) > high)
            return KReplacementCharacter;
        code = (code << 6) | (byte(AIndex + i) & 0x3F);
        ALength = i + 1;
        // The narrower bounds set for E0, ED, F0 and F4 concern the second byte alone; later bytes
        // may span the full range.
        low = 0x80;
        high = 0xBF;
    }
    return code;
}

void AppendUnicodeEscape(std::string& AOut, char32_t AUnit) {
    AOut += Format("\\u%.4X", {static_cast<std::uint32_t>(AUnit)});
}

void AppendEscaped(std::string& AOut, char32_t ACode) {
    switch (ACode) {
    case '"':
        AOut += "\\\"";
        return;
    case '\\':
        AOut += "\\\\";
        return;
    case '/':
        AOut += "\\/";
        return;
    case '\b':
        AOut += "\\b";
        return;
    case '\t':
        AOut += "\\t";
        return;
    case '\n':
        AOut += "\\n";
        return;
    case '\f':
        AOut += "\\f";
        return;
    case '\r':
        AOut += "\\r";
        return;
    }
    // Quote, backslash and slash have already returned, so what is copied raw here cannot end the
    // string. Other control characters and all that lies above 127 become escapes, which keeps the
    // output pure ASCII.
    if (ACode >= 32 && ACode <= 127) {
        AOut += static_cast<char>(ACode);
    } else if (ACode <= 0xFFFF) {
        AppendUnicodeEscape(AOut, ACode);
    } else {
        const char32_t value = ACode - 0x10000;
        AppendUnicodeEscape(AOut, 0xD800 + (value >> 10));
        AppendUnicodeEscape(AOut, 0xDC00 + (value & 0x3FF));
    }
}

// The overload is picked by the type the target holds; a new kind of target needs one here and one
// in ReadField.
void WriteField(TJsonWriter& AWriter, const TJsonTarget& ATarget) {
    struct TVisitor {
        TJsonWriter& Writer;
        void operator()(std::int32_t* AValue) const { Writer.Integer(*AValue); }
        void operator()(std::string* AValue) const { Writer.String(*AValue); }
        void operator()(bool* AValue) const { Writer.Boolean(*AValue); }
        void operator()(platform::TDateTime* AValue) const { Writer.DateTime(*AValue); }
        void operator()(std::vector<std::int32_t>* AValues) const {
            Writer.BeginArray();
            for (std::int32_t value : *AValues)
                Writer.Integer(value);
            Writer.EndArray();
        }
        void operator()(const TJsonObjectSlot& ASlot) const {
            if (const TJsonContractBase* object = ASlot.Get())
                Writer.Object(*object);
            else
                Writer.Null();
        }
        void operator()(const TJsonObjectArraySlot& ASlot) const {
            const std::size_t count = ASlot.Count();
            // A list with a Capacity function is written up to its storage size: two items in
            // storage for four give two objects and two nulls. Without that function just the
            // items are written. The maximum keeps items from being lost if the capacity is the
            // smaller figure.
            const std::size_t slots = ASlot.Capacity ? std::max(count, ASlot.Capacity()) : count;
            Writer.BeginArray();
            for (std::size_t i = 0; i < slots; ++i)
                if (i < count)
                    Writer.Object(ASlot.At(i));
                else
                    Writer.Null();
            Writer.EndArray();
        }
        // The count travels as an array of one number: three items give [3].
        void operator()(const TJsonCountSlot& ASlot) const {
            Writer.BeginArray();
            Writer.Integer(static_cast<std::int64_t>(ASlot.Count()));
            Writer.EndArray();
        }
    };
    std::visit(TVisitor{AWriter}, ATarget);
}

// ---- Reading ----------------------------------------------------------------------------

// How deep objects and arrays nest in a text, strings left out. A text that is not JSON
// gives a figure too; the parser refuses it afterwards.
int NestingDepth(std::string_view AText) {
    // One pass without recursion, so deep nesting costs no stack here. {"a":[1]} gives 2, while
    // {"a":"[["} gives 1. A backslash hides the character after it, so an escaped quote does not
    // end the string.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : AText) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Incremented before the comparison, so that the level just opened counts.
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// A value as a message shows it: a string's own text, anything else as JSON; long ones cut.
std::string ValueText(const TJson& AValue, std::size_t ALimit = 100) {
    // The replace handler matters: by default dump throws on invalid UTF-8, and that error would
    // take the place of the message being built.
    std::string text = AValue.is_string() ? AValue.get<std::string>()
                                          : AValue.dump(-1, ' ', true, TJson::error_handler_t::replace);
    if (text.size() <= ALimit)
        return text;
    // If byte 100 is the second byte of a character, the cut moves back to 99 and the whole
    // character is dropped. The three dots come on top of the limit.
    std::size_t cut = ALimit;
    // Not in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

// Being noreturn, it lets the converters below end in this call without a return statement.
[[noreturn]] void RaiseConversion(const std::string& AMember, const TJson& AValue, const char* AKind) {
    throw platform::EConvertError(
        Format("Member \"%s\": '%s' is not a valid %s", {AMember, ValueText(AValue), std::string(AKind)}));
}

// Null counts as 0; a number outside the 32-bit range is refused instead of wrapped.
std::int32_t ToInteger(const std::string& AMember, const TJson& AValue) {
    if (AValue.is_null())
        return 0;
    if (AValue.is_number_integer()) {
        // The parser holds non-negative numbers as unsigned, so they are compared that way:
        // 2147483647 passes, while 2147483648 falls through to the error at the end.
        if (AValue.is_number_unsigned()) {
            if (AValue.get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return static_cast<std::int32_t>(AValue.get<std::uint64_t>());
        } else {
            const std::int64_t value = AValue.get<std::int64_t>();
            if (value >= std::numeric_limits<std::int32_t>::min() &&
                value <= std::numeric_limits<std::int32_t>::max())
                return static_cast<std::int32_t>(value);
        }
    } else if (AValue.is_string()) {
        // Numbers such as 1.5 also come this way, because the builder below stores them as text.
        if (auto value = platform::ParseProfileInteger(AValue.get<std::string>()))
            return *value;
    }
    RaiseConversion(AMember, AValue, "integer value");
}

std::string ToText(const std::string& AMember, const TJson& AValue) {
    if (AValue.is_null())
        return {};
    if (AValue.is_string())
        return AValue.get<std::string>();
    // Whole numbers and booleans are taken as their JSON text: 12 gives "12" and true gives
    // "true". A number with a fraction has already passed as a string above. Objects and arrays
    // are refused.
    if (AValue.is_number() || AValue.is_boolean())
        return AValue.dump();
    RaiseConversion(AMember, AValue, "text value");
}

// Accepts null as false, JSON booleans, and the words true and false as strings in any letter
// case; the numbers 0 and 1 are refused.
bool ToBoolean(const std::string& AMember, const TJson& AValue) {
    if (AValue.is_null())
        return false;
    if (AValue.is_boolean())
        return AValue.get<bool>();
    if (AValue.is_string() && platform::SameText(AValue.get<std::string>(), "true"))
        return true;
    if (AValue.is_string() && platform::SameText(AValue.get<std::string>(), "false"))
        return false;
    RaiseConversion(AMember, AValue, "boolean value");
}

// Full centuries need divisibility by 400: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int AYear) {
    return (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0;
}

// AMonth indexes the table and must be 1 to 12; the caller checks it beforehand.
int DaysInMonth(int AYear, int AMonth) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return AMonth == 2 && IsLeapYear(AYear) ? 29 : days[AMonth - 1];
}

// ADigits decimal digits at APosition of AText, or -1.
int ReadDigits(std::string_view AText, std::size_t APosition, std::size_t ADigits) {
    // Checked before any character is read, so callers may ask for positions beyond a short text
    // and get -1. Signs and blanks are refused too, hence a negative result can mean nothing but
    // failure.
    if (APosition + ADigits > AText.size())
        return -1;
    int value = 0;
    for (std::size_t i = APosition; i < APosition + ADigits; ++i) {
        if (AText[i] < '0' || AText[i] > '9')
            return -1;
        value = value * 10 + (AText[i] - '0');
    }
    return value;
}

// "yyyy-mm-dd", optionally followed by "Thh:nn:ss", optionally ".z" to ".zzz", optionally
// "Z": the form the writer writes and its shorter relatives. No offsets: values travel as
// held.
bool ParseDateTime(std::string_view AText, platform::TDateTime& AValue) {
    // Filled apart from AValue, which stays untouched when the text is refused.
    platform::TDateTime value;
    value.Year = ReadDigits(AText, 0, 4);
    value.Month = ReadDigits(AText, 5, 2);
    value.Day = ReadDigits(AText, 8, 2);
    // The order of the tests matters: the length is checked before the separators are read, and
    // the month before DaysInMonth uses it as an index.
    if (value.Year < 0 || value.Month < 1 || value.Month > 12 || value.Day < 1 || AText.size() < 10 ||
        AText[4] != '-' || AText[7] != '-' || value.Day > DaysInMonth(value.Year, value.Month))
        return false;
    std::size_t at = 10;
    if (at < AText.size() && AText[at] == 'T') {
        value.Hour = ReadDigits(AText, 11, 2);
        value.Minute = ReadDigits(AText, 14, 2);
        value.Second = ReadDigits(AText, 17, 2);
        // The length test again comes before the separators. A second of 60 is refused.
        if (AText.size() < 19 || AText[13] != ':' || AText[16] != ':' || value.Hour < 0 || value.Hour > 23 ||
            value.Minute < 0 || value.Minute > 59 || value.Second < 0 || value.Second > 59)
            return false;
        at = 19;
        if (at < AText.size() && AText[at] == '.') {
            std::size_t digits = 0;
            value.Millisecond = 0;
            // Takes at most three digits; a fourth stays unread and makes the final length test
            // fail.
            while (at + 1 + digits < AText.size() && digits < 3 && AText[at + 1 + digits] >= '0' &&
                   AText[at + 1 + digits] <= '9')
                ++digits;
            if (digits == 0)
                return false;
            // Scales the fraction to milliseconds: ".5" gives 5 * 100 = 500, ".25" gives 25 * 10 =
            // 250 and ".125" stays 125.
            value.Millisecond = ReadDigits(AText, at + 1, digits) * (digits == 1   ? 100
                                                                     : digits == 2 ? 10
                                                                                   : 1);
            at += 1 + digits;
        }
    }
    // Skipped without any time zone shift, and accepted after a bare date as well.
    if (at < AText.size() && AText[at] == 'Z')
        ++at;
    // Anything left over, such as an offset "+03:00", refuses the whole text.
    if (at != AText.size())
        return false;
    AValue = value;
    return true;
}

platform::TDateTime ToDateTime(const std::string& AMember, const TJson& AValue) {
    platform::TDateTime value;
    if (AValue.is_null())
        return value;
    // An empty string is not treated like null: it fails to parse and raises the error.
    if (AValue.is_string() && ParseDateTime(AValue.get<std::string>(), value))
        return value;
    RaiseConversion(AMember, AValue, "date and time");
}

// Declared ahead because Populate and the readers of nested objects call each other.
void Populate(TJsonContractBase& AObject, const TJson& AJson);

void ReadObjectArray(const std::string& AMember, const TJsonObjectArraySlot& ASlot, const TJson& AValue) {
    // Cleared before the value is checked, so new items replace the old ones, and a value of the
    // wrong kind raises with the old items already gone.
    ASlot.Clear();
    if (AValue.is_null())
        return;
    if (!AValue.is_array())
        RaiseConversion(AMember, AValue, "array");
    for (std::size_t i = 0; i < AValue.size(); ++i) {
        const TJson& element = AValue[i];
        // A list's storage beyond its count travels as null.
        if (element.is_null() && ASlot.Capacity)
            continue;
        // A null element also ends here when the slot has no Capacity function.
        if (!element.is_object())
            throw platform::EConvertError(
                Format("Object expected at position %d in JSON array %s", {i, ValueText(AValue, 200)}));
        Populate(ASlot.Append(), element);
    }
}

void ReadField(const std::string& AMember, const TJsonTarget& ATarget, const TJson& AValue) {
    struct TVisitor {
        const std::string& Member;
        const TJson& Value;
        // The conversion finishes before the assignment, so a refused value leaves the old one in
        // place. The same holds for the other simple kinds.
        void operator()(std::int32_t* ATarget) const { *ATarget = ToInteger(Member, Value); }
        void operator()(std::string* ATarget) const { *ATarget = ToText(Member, Value); }
        void operator()(bool* ATarget) const { *ATarget = ToBoolean(Member, Value); }
        void operator()(platform::TDateTime* ATarget) const { *ATarget = ToDateTime(Member, Value); }
        void operator()(std::vector<std::int32_t>* ATarget) const {
            if (!Value.is_null() && !Value.is_array())
                RaiseConversion(Member, Value, "array");
            // Collected aside, so a bad element leaves the old vector whole. Null gives an empty
            // vector, and a null element counts as 0: [1,null] gives 1 and 0.
            std::vector<std::int32_t> values;
            for (const TJson& element : Value.is_array() ? Value : TJson::array())
                values.push_back(ToInteger(Member, element));
            *ATarget = std::move(values);
        }
        void operator()(const TJsonObjectSlot& ASlot) const {
            if (Value.is_null())
                ASlot.Clear();
            else if (Value.is_object())
                Populate(ASlot.Create(), Value);
            else
                RaiseConversion(Member, Value, "object");
        }
        void operator()(const TJsonObjectArraySlot& ASlot) const { ReadObjectArray(Member, ASlot, Value); }
        // The count follows from the items.
        void operator()(const TJsonCountSlot&) const {}
    };
    std::visit(TVisitor{AMember, AValue}, ATarget);
}

// The field a member fills: the one carrying that JSON name exactly, else one without a
// JSON name whose field name is "F" + the member name, letter case ignored.
const TJsonField* FieldOf(const TJsonFields& AFields, const std::string& AMember) {
    // Two separate passes, so an exact JSON name wins even over a field-name match that stands
    // earlier in the list.
    for (const TJsonField& field : AFields)
        if (!field.JsonName.empty() && field.JsonName == AMember)
            return &field;
    // The counterpart of MemberName: "FNome" without a JSON name is written as "nome" and found
    // again by "nome" or "NOME".
    for (const TJsonField& field : AFields)
        if (field.JsonName.empty() && platform::SameText(field.FieldName, "F" + AMember))
            return &field;
    return nullptr;
}

// Walks the members of the text, not the fields: a field whose member is absent keeps its value,
// and a member without a field is ignored.
void Populate(TJsonContractBase& AObject, const TJson& AJson) {
    TJsonFields fields;
    AObject.DescribeFields(fields);
    // The library's object holds one value for each name, the last one when a name is repeated in
    // the text, and yields the names in sorted order.
    for (const auto& [member, value] : AJson.items())
        if (const TJsonField* field = FieldOf(fields, member))
            ReadField(member, field->Target, value);
}

// Builds the parsed value as the library does, except that a number with a fraction or an
// exponent is kept as its own text: read into a text member it must stay as written (a
// version "9.10" is not "9.1"), and no other kind of member takes such a number anyway.
class TNumberTextKeepingBuilder {
public:
    // With false the library reports malformed text through a result instead of an exception,
    // which lets PopulateContract raise its own.
    explicit TNumberTextKeepingBuilder(TJson& AResult) : FDom(AResult, false) {}
    bool null() { return FDom.null(); }
    bool boolean(bool AValue) { return FDom.boolean(AValue); }
    bool number_integer(TJson::number_integer_t AValue) { return FDom.number_integer(AValue); }
    bool number_unsigned(TJson::number_unsigned_t AValue) { return FDom.number_unsigned(AValue); }
    // An integer too long for 64 bits also arrives here, as the library falls back to a float, and
    // so keeps all its digits. The copy is needed because FDom.string takes a modifiable
    // reference.
    bool number_float(TJson::number_float_t, const TJson::string_t& AText) {
        TJson::string_t text = AText;
        return FDom.string(text);
    }
    bool string(TJson::string_t& AValue) { return FDom.string(AValue); }
    bool binary(TJson::binary_t& AValue) { return FDom.binary(AValue); }
    bool start_object(std::size_t ACount) { return FDom.start_object(ACount); }
    bool key(TJson::string_t& AName) { return FDom.key(AName); }
    bool end_object() { return FDom.end_object(); }
    bool start_array(std::size_t ACount) { return FDom.start_array(ACount); }
    bool end_array() { return FDom.end_array(); }
    bool parse_error(std::size_t APosition, const std::string& AToken, const nlohmann::detail::exception& E) {
        return FDom.parse_error(APosition, AToken, E);
    }

private:
    nlohmann::detail::json_sax_dom_parser<TJson> FDom;
};

// The parsed text; false when it is not JSON.
bool ParseJson(const std::string& AText, TJson& AResult) {
    // Parsing is strict by default, so text after the value also gives false. After a failure
    // AResult may hold a partly built value and must not be used.
    TNumberTextKeepingBuilder builder(AResult);
    return TJson::sax_parse(AText, &builder);
}

} // namespace

std::string TJsonField::MemberName() const {
    if (!JsonName.empty())
        return JsonName;
    // Without a JSON name the leading F is dropped and just the first letter is lowered:
    // "FVersaoIBPT" gives "versaoIBPT", and "FURL" gives "uRL".
    std::string name = FieldName.starts_with('F') ? FieldName.substr(1) : FieldName;
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z')
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

std::string TJsonContractBase::ToJson() const {
    TJsonWriter writer;
    writer.Object(*this);
    return writer.Text();
}

// Places the comma due before a key or value. FHasValue holds one flag for each open object or
// array, telling whether something was already written in it: in [1,2] the 1 finds false and sets
// it, and the 2 finds true and adds the comma. A value directly after its key takes none. At the
// top level no flag exists.
void TJsonWriter::BeforeValue() {
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    if (!FHasValue.empty()) {
        if (FHasValue.back())
            FText += ',';
        FHasValue.back() = true;
    }
}

// BeforeValue must run before the push, because the comma belongs to the enclosing level.
void TJsonWriter::BeginObject() {
    BeforeValue();
    FText += '{';
    FHasValue.push_back(false);
}

// The pop returns to the enclosing level, whose flag was set when this object began. Without a
// matching BeginObject there would be nothing to pop.
void TJsonWriter::EndObject() {
    FText += '}';
    FHasValue.pop_back();
}

void TJsonWriter::BeginArray() {
    BeforeValue();
    FText += '[';
    FHasValue.push_back(false);
}

void TJsonWriter::EndArray() {
    FText += ']';
    FHasValue.pop_back();
}

// The key takes the comma for the whole pair; the flag set at the end then keeps BeforeValue from
// adding another between colon and value.
void TJsonWriter::Key(std::string_view AName) {
    BeforeValue();
    FText += JsonString(AName);
    FText += ':';
    FAfterKey = true;
}

void TJsonWriter::String(std::string_view AUtf8) {
    BeforeValue();
    FText += JsonString(AUtf8);
}

// Wider than the 32-bit members because item counts are written through it too.
void TJsonWriter::Integer(std::int64_t AValue) {
    BeforeValue();
    FText += std::to_string(AValue);
}

void TJsonWriter::Boolean(bool AValue) {
    BeforeValue();
    FText += AValue ? "true" : "false";
}

void TJsonWriter::Null() {
    BeforeValue();
    FText += "null";
}

// The text is put in quotes directly, as its digits and punctuation need no escaping.
void TJsonWriter::DateTime(const platform::TDateTime& AValue) {
    BeforeValue();
    FText += '"' + JsonDateTime(AValue) + '"';
}

void TJsonWriter::Object(const TJsonContractBase& AObject) {
    TJsonFields fields;
    // Describing the fields changes nothing; the writer only reads through them.
    const_cast<TJsonContractBase&>(AObject).DescribeFields(fields);
    BeginObject();
    // Writes each described field, empty ones included, so the set of members does not depend on
    // the values.
    for (const TJsonField& field : fields) {
        Key(field.MemberName());
        WriteField(*this, field.Target);
    }
    EndObject();
}

std::string JsonString(std::string_view AUtf8) {
    std::string out = "\"";
    for (std::size_t i = 0, length = 0; i < AUtf8.size(); i += length)
        AppendEscaped(out, DecodeUtf8(AUtf8, i, length));
    out += '"';
    return out;
}

// Pads each part to a fixed width, so that a millisecond of 7 is written as .007 and ParseDateTime
// reads 7 again. The Z is a fixed character; no conversion to UTC takes place.
std::string JsonDateTime(const platform::TDateTime& AValue) {
    return Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", {AValue.Year, AValue.Month, AValue.Day, AValue.Hour,
                                                          AValue.Minute, AValue.Second, AValue.Millisecond});
}

void PopulateContract(TJsonContractBase& AObject, const std::string& AJson) {
    // The cheapest test comes first and spares the scan and the parser oversized text; a text of
    // exactly the limit passes.
    if (AJson.size() > KJsonMaxTextSize)
        throw platform::Exception(Format("JSON text of %d bytes is larger than the limit of %d bytes",
                                         {AJson.size(), KJsonMaxTextSize}));
    // Populate calls itself for each nested object, so limiting the depth also limits the stack it
    // uses.
    if (NestingDepth(AJson) > KJsonMaxDepth)
        throw platform::Exception(Format("JSON text nests deeper than %d levels", {KJsonMaxDepth}));
    TJson json;
    if (!ParseJson(AJson, json))
        throw platform::Exception("json não assigned em ParseJSONValue");
    // Valid JSON such as [1] or 5 stops here. Up to this point AObject has not been touched.
    if (!json.is_object())
        throw platform::EInvalidCast("Invalid class typecast");
    Populate(AObject, json);
}

} // namespace Vanteo
