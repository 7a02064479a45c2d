// Reading the string entries of an information property list: the
// <key>/<string> pairs directly inside its top-level <dict>.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zavren {

// Keys and string values with XML entities decoded. Values of other kinds
// (<true/>, <integer>, nested <array> or <dict>) are skipped; text that is
// not a property list gives an empty map.
std::map<std::string, std::string> infoPlistLesen(std::string_view xml);

}  // namespace zavren
