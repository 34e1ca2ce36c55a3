#include "EnvelopeCheck.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <vector>

namespace standin {

namespace {

constexpr int KMaxDepth = 16;
// Values a body may hold: some 2,800 companies of 23 values each. The parse of a body makes
// a hundred bytes or so of every value, so this bounds what one upload can take.
constexpr std::size_t KMaxValues = 65536;

// Plain ASCII, no blanks between tokens, not nested past what an envelope needs, not more
// values than KMaxValues.
std::string CheckText(const std::string& ABody) {
    bool inString = false, escaped = false;
    int depth = 0;
    std::size_t values = 1;
    for (std::size_t i = 0; i < ABody.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(ABody[i]);
        if (c >= 0x80)
            return "the body is not plain ASCII (byte " + std::to_string(c) + " at offset " +
                   std::to_string(i) + ")";
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            return "the body is not compact (a blank at offset " + std::to_string(i) + ")";
        else if ((c == '{' || c == '[') && ++depth > KMaxDepth)
            return "the body nests deeper than " + std::to_string(KMaxDepth) + " levels";
        else if ((c == ',' || c == '{' || c == '[') && ++values > KMaxValues)
            return "the body holds more than " + std::to_string(KMaxValues) + " values";
        else if (c == '}' || c == ']')
            --depth;
    }
    return {};
}

std::string MemberNames(const TOrderedJson& AObject) {
    std::string names;
    for (const auto& [name, value] : AObject.items())
        names += (names.empty() ? "" : ", ") + name;
    return "[" + names + "]";
}

bool IsDateTime(const TOrderedJson& AValue) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    return AValue.is_string() && std::regex_match(AValue.get<std::string>(), form);
}

bool IsInt32(const TOrderedJson& AValue) {
    if (AValue.is_number_unsigned())
        return AValue.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (AValue.is_number_integer())
        return AValue.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
               AValue.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    return false;
}

std::string CheckCompany(const TOrderedJson& ACompany, std::size_t AIndex) {
    const std::string where = "items[" + std::to_string(AIndex) + "]";
    if (!ACompany.is_object())
        return where + " is not a company object";
    std::size_t position = 0;
    for (const auto& [name, value] : ACompany.items()) {
        if (position >= KCompanyMembers.size())
            return where + " has the member \"" + name + "\" beyond the 22 of a company";
        const TCompanyMember& expected = KCompanyMembers[position++];
        if (name != expected.Name)
            return where + " has \"" + name + "\" where \"" + expected.Name + "\" belongs (members " +
                   MemberNames(ACompany) + ")";
        const bool right = expected.Kind == TMemberKind::Integer    ? IsInt32(value)
                           : expected.Kind == TMemberKind::DateTime ? IsDateTime(value)
                                                                    : value.is_string();
        if (!right)
            return where + " member \"" + name + "\" is not " +
                   (expected.Kind == TMemberKind::Integer    ? "a 32-bit integer"
                    : expected.Kind == TMemberKind::DateTime ? "a date-time yyyy-mm-ddThh:nn:ss.zzzZ"
                                                             : "a string");
    }
    if (position < KCompanyMembers.size())
        return where + " lacks the member \"" + std::string(KCompanyMembers[position].Name) + "\"";
    return {};
}

std::size_t StorageSize(std::size_t ACount) {
    std::size_t size = ACount == 0 ? 0 : 1;
    while (size < ACount)
        size *= 2;
    return size;
}

std::string CheckItems(const TOrderedJson& AEnvelope, TOrderedJson& ACompanies) {
    const TOrderedJson& helper = AEnvelope["listHelper"];
    if (!helper.is_array() || helper.size() != 1 || !helper[0].is_number_unsigned())
        return "\"listHelper\" is not an array of one count: " + helper.dump();
    const std::size_t count = helper[0].get<std::size_t>();
    const TOrderedJson& items = AEnvelope["items"];
    if (!items.is_array())
        return "\"items\" is not an array";
    const std::size_t objects = static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](auto& AItem) { return !AItem.is_null(); }));
    if (objects != count)
        return "\"listHelper\" counts " + std::to_string(count) + " but \"items\" holds " +
               std::to_string(objects) + " company objects";
    if (items.size() != StorageSize(count))
        return "\"items\" has " + std::to_string(items.size()) + " entries; " + std::to_string(count) +
               " companies take " + std::to_string(StorageSize(count));
    ACompanies = TOrderedJson::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i >= count) {
            if (!items[i].is_null())
                return "items[" + std::to_string(i) + "] should be null padding";
            continue;
        }
        if (std::string error = CheckCompany(items[i], i); !error.empty())
            return error;
        ACompanies.push_back(items[i]);
    }
    return {};
}

} // namespace

std::string CheckEnvelope(const std::string& ABody, TOrderedJson& ACompanies) {
    if (std::string error = CheckText(ABody); !error.empty())
        return error;
    // Members are kept in their order, and a member named twice in one object is caught.
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    const auto watch = [&](int, nlohmann::json::parse_event_t AEvent, TOrderedJson& AParsed) {
        using TEvent = nlohmann::json::parse_event_t;
        if (AEvent == TEvent::object_start)
            keys.emplace_back();
        else if (AEvent == TEvent::object_end && !keys.empty())
            keys.pop_back();
        else if (AEvent == TEvent::key && !keys.empty() &&
                 !keys.back().insert(AParsed.get<std::string>()).second)
            duplicate = AParsed.get<std::string>();
        return true;
    };
    const TOrderedJson envelope = TOrderedJson::parse(ABody, watch, false);
    if (envelope.is_discarded())
        return "the body is not JSON";
    if (!duplicate.empty())
        return "the member \"" + duplicate + "\" appears twice in one object";
    if (!envelope.is_object())
        return "the body is not a JSON object";
    if (MemberNames(envelope) != "[ownsObjects, listHelper, items]")
        return "the envelope's members are " + MemberNames(envelope) +
               ", not [ownsObjects, listHelper, items]";
    if (envelope["ownsObjects"] != true)
        return "\"ownsObjects\" is not true";
    return CheckItems(envelope, ACompanies);
}

} // namespace standin
