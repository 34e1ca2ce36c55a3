// The JSON form of the messages exchanged with the maker's web services: the base class
// of every message (contract), the writer whose bytes are the contract, the reader that
// fills a contract from a text, and the list envelope in which a list of contracts travels.
//
// A contract describes its fields once, in declaration order, and both directions work
// from that description: a member is named by the field's JSON name, or, for a field
// without one, by the field name without its leading "F" and with the first letter
// lower-cased. The writer is ours because its escapes are part of the contract (plain
// ASCII out, \u escapes with upper-case digits); reading is left to nlohmann/json and only
// the mapping rules are ours.
#pragma once

#include "platform/Exception.h"
#include "platform/System.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Vanteo {

class TJsonContractBase;

// A field holding one owned contract object, or none (written as null).
struct TJsonObjectSlot {
    std::function<const TJsonContractBase*()> Get;
    // Replaces the held object by a new, empty one and answers it.
    std::function<TJsonContractBase&()> Create;
    std::function<void()> Clear;
};

// A field holding an array of owned contract objects.
struct TJsonObjectArraySlot {
    std::function<std::size_t()> Count;
    std::function<const TJsonContractBase&(std::size_t)> At;
    // Appends a new, empty object and answers it.
    std::function<TJsonContractBase&()> Append;
    std::function<void()> Clear;
    // Set for the items of a list envelope: the size of the list's storage. The slots past
    // the count are written as null, and null entries are skipped when reading.
    std::function<std::size_t()> Capacity;
};

// The "listHelper" of a list envelope: written as an array holding the item count.
struct TJsonCountSlot {
    std::function<std::size_t()> Count;
};

using TJsonTarget =
    std::variant<std::int32_t*, std::string*, bool*, platform::TDateTime*, std::vector<std::int32_t>*,
                 TJsonObjectSlot, TJsonObjectArraySlot, TJsonCountSlot>;

struct TJsonField {
    // The field's name in its class ("FErro").
    std::string FieldName;
    // The JSON name given to the field; empty when it has none.
    std::string JsonName;
    TJsonTarget Target;

    // The member name the field is written as.
    std::string MemberName() const;
};
using TJsonFields = std::vector<TJsonField>;

template <typename T> TJsonObjectSlot ObjectSlot(std::unique_ptr<T>& AObject) {
    return {[&AObject]() -> const TJsonContractBase* { return AObject.get(); },
            [&AObject]() -> TJsonContractBase& {
                AObject = std::make_unique<T>();
                return *AObject;
            },
            [&AObject] { AObject.reset(); }};
}

template <typename T> TJsonObjectArraySlot ObjectArraySlot(std::vector<std::unique_ptr<T>>& AItems) {
    return {[&AItems] { return AItems.size(); },
            [&AItems](std::size_t AIndex) -> const TJsonContractBase& { return *AItems[AIndex]; },
            [&AItems]() -> TJsonContractBase& { return *AItems.emplace_back(std::make_unique<T>()); },
            [&AItems] { AItems.clear(); },
            {}};
}

class TJsonContractBase {
public:
    virtual ~TJsonContractBase() = default;
    virtual const char* ClassName() const { return "TJsonContractBase"; }

    // The object's JSON text: compact, plain ASCII, one member per field in field order.
    virtual std::string ToJson() const;

    // Appends the fields in declaration order: the class's own first, then those of each
    // base class in turn. The targets point into this object.
    virtual void DescribeFields(TJsonFields& AFields) = 0;
};

// Writes JSON text by the system's rules: no blanks between tokens, strings as plain ASCII.
class TJsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(std::string_view AName);
    void String(std::string_view AUtf8);
    void Integer(std::int64_t AValue);
    void Boolean(bool AValue);
    void Null();
    void DateTime(const platform::TDateTime& AValue);
    void Object(const TJsonContractBase& AObject);

    const std::string& Text() const { return FText; }

private:
    void BeforeValue();

    std::string FText;
    // Per open object or array: whether a value was written in it yet.
    std::vector<bool> FHasValue;
    bool FAfterKey = false;
};

// A UTF-8 text as a JSON string, quotes included: the quotation mark, the backslash and
// the slash escaped with a backslash; \b \t \n \f \r; every other character below 32 or
// above 127 as \u and four upper-case hexadecimal digits, a character beyond the basic
// plane as its two UTF-16 code units. A byte sequence that is not UTF-8 is written as
// \uFFFD (one per maximal invalid sequence), never as raw bytes.
std::string JsonString(std::string_view AUtf8);

// "yyyy-mm-ddThh:nn:ss.zzzZ" of the value as held, no time-zone conversion.
std::string JsonDateTime(const platform::TDateTime& AValue);

// Limits of the reader: a longer text or a deeper nesting is refused before parsing.
inline constexpr std::size_t KJsonMaxTextSize = 16 * 1024 * 1024;
inline constexpr int KJsonMaxDepth = 64;

// Fills AObject from a JSON text. Raises:
// - Exception "json não assigned em ParseJSONValue" for a text that does not parse
//   (also an empty one), and a clear Exception for a text over the size or depth limits;
// - EInvalidCast "Invalid class typecast" for JSON that is not an object;
// - EConvertError for a member whose value cannot be converted to its field, and
//   "Object expected at position %d in JSON array %s" for an element of an array of
//   contract objects that is not an object.
// Members are matched to fields by their exact JSON name, else (for fields without one)
// by "F" + member name without regard to case; other members are ignored, and fields
// without a member keep their values.
void PopulateContract(TJsonContractBase& AObject, const std::string& AJson);

// A new T filled from the text; released again when filling fails.
template <typename T> std::unique_ptr<T> CreateContract(const std::string& AJson) {
    auto object = std::make_unique<T>();
    PopulateContract(*object, AJson);
    return object;
}

// A list of contract objects that owns its items, in the envelope it travels in:
// {"ownsObjects":true,"listHelper":[count],"items":[...]} where "items" has one entry per
// slot of the list's storage, which grows 1, 2, 4, 8, ... as items are added (so three
// items are followed by one null).
template <typename T> class TJsonObjectList : public TJsonContractBase {
public:
    const char* ClassName() const override { return "TJsonObjectList"; }

    void Add(std::unique_ptr<T> AItem) {
        if (FItems.size() == FCapacity)
            FCapacity = FCapacity == 0 ? 1 : FCapacity * 2;
        FItems.push_back(std::move(AItem));
    }
    std::size_t Count() const { return FItems.size(); }
    std::size_t Capacity() const { return FCapacity; }
    T& operator[](std::size_t AIndex) const { return *FItems.at(AIndex); }
    void Clear() {
        FItems.clear();
        FCapacity = 0;
    }

    void DescribeFields(TJsonFields& AFields) override {
        TJsonObjectArraySlot items{
            [this] { return FItems.size(); },
            [this](std::size_t AIndex) -> const TJsonContractBase& { return *FItems[AIndex]; },
            [this]() -> TJsonContractBase& {
                Add(std::make_unique<T>());
                return *FItems.back();
            },
            [this] { Clear(); }, [this] { return FCapacity; }};
        AFields.push_back({"FOwnsObjects", "", &FOwnsObjects});
        AFields.push_back({"FListHelper", "", TJsonCountSlot{[this] { return FItems.size(); }}});
        AFields.push_back({"FItems", "", std::move(items)});
    }

private:
    // The list always owns its items; the flag is what the envelope carries.
    bool FOwnsObjects = true;
    std::vector<std::unique_ptr<T>> FItems;
    std::size_t FCapacity = 0;
};

} // namespace Vanteo
