// SPDX-License-Identifier: MIT
#include <lumoUtils/argParser.hpp>

#include <algorithm>

namespace lumoUtils::argParser {

BasicVariable::BasicVariable(const std::string& longName, const std::string& shortName, const std::string& about,
                             bool mustBeSet, bool mayRepeat)
    : set(false), longname(longName), shortname(shortName), description(about), required(mustBeSet),
      multiple(mayRepeat) {
    Parser::variableList.push_back(this);
}

BasicVariable::BasicVariable(const BasicVariable& other) = default;

BasicVariable& BasicVariable::operator=(const BasicVariable& other) = default;

BasicVariable::~BasicVariable() {
    auto& registry = Parser::variableList;
    // Our own entry first: with two live variables of one long name, removing the other one's entry by name would
    // leave ours behind, pointing at freed memory.
    auto entry = std::find(registry.begin(), registry.end(), this);
    if (entry == registry.end()) {
        entry = std::find_if(registry.begin(), registry.end(),
                             [this](const BasicVariable* variable) { return variable->longname == longname; });
    }
    if (entry == registry.end()) return;
    registry.erase(entry);
    Parser::helpTexts.erase(longname);
}

std::string BasicVariable::getLongname() const {
    return longname;
}

std::string BasicVariable::getShortname() const {
    return shortname;
}

bool BasicVariable::isRequired() const {
    return required;
}

bool BasicVariable::isSet() const {
    return set;
}

bool BasicVariable::canHaveMultiple() const {
    return multiple;
}

std::string BasicVariable::getDescription() const {
    return description;
}

} // namespace lumoUtils::argParser
