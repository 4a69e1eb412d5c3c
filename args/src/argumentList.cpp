// SPDX-License-Identifier: MIT
#include <lumoUtils/argParser.hpp>

namespace lumoUtils::argParser {

// Ties the parser's receiver pointer to the lifetime of a list: construction points it at the
// member vector, destruction clears it, copying leaves it alone.
ArgumentList::ArgumentList() {
    Parser::arguments = &list;
}

ArgumentList::ArgumentList(const ArgumentList& other) : list(other.list) {}

ArgumentList& ArgumentList::operator=(const ArgumentList& other) {
    list = other.list;
    return *this;
}

ArgumentList::~ArgumentList() {
    Parser::arguments = nullptr;
}

} // namespace lumoUtils::argParser
