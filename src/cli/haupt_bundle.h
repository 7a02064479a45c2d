// The tool's identity, read from the information property list that the
// build embeds in the executable (section "__info_plist"): the one source of
// the bundle identifier and the version.
#pragma once

#include <optional>
#include <string>

namespace zavren {

// CFBundleIdentifier of the embedded list ("com.zavrenstack.zavren-audio").
const std::optional<std::string>& hauptBundleKennung();
// CFBundleShortVersionString ("0.1.0").
const std::string& zavrenAudioVersion();
// The value of any string key of the embedded list.
std::optional<std::string> infoPlistWert(const std::string& schluessel);

}  // namespace zavren
