/*
 * Checks infoPlistLesen, which turns XML property-list text into a map from key to string, against
 * a table of inputs and expected maps. The table fixes what a caller can rely on. Only string
 * values directly inside the first top-level dict are taken, and entities are decoded in keys and
 * values. Empty, non-XML or array-rooted text gives an empty map.
 */
#include "cli/info_plist.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zavren {
namespace {

using Eintraege = std::map<std::string, std::string>;

TEST(InfoPlistTest, Tabelle) {
  // In the full plist, values under true, integer, array or a nested dict are dropped, and so is
  // the commented-out pair and the second dict. &amp;amp; decodes only once, to &amp;. &unbekannt;
  // and a lone & pass through unchanged.
  const std::vector<std::pair<std::string, Eintraege>> faelle = {
      {"", {}},
      {"kein XML", {}},
      {"<plist><array><string>a</string></array></plist>", {}},
      {R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>A</key>
	<string>eins</string>
	<!-- <key>Kommentar</key><string>nein</string> -->
	<key>B</key><string/>
	<key>C</key>
	<true/>
	<key>D</key>
	<array><string>nicht</string><dict><key>E</key><string>nicht</string></dict></array>
	<key>F</key>
	<dict><key>G</key><string>nicht</string></dict>
	<key>H</key>
	<integer>3</integer>
	<key>I &amp; J</key>
	<string>&lt;a&gt; &quot;b&quot; &apos;c&apos; &amp;amp; &#x2026;&#252; &unbekannt; & allein</string>
</dict>
<dict><key>Z</key><string>zweites dict</string></dict>
</plist>)",
       {{"A", "eins"}, {"B", ""}, {"I & J", "<a> \"b\" 'c' &amp; …ü &unbekannt; & allein"}}},
      // Text that breaks off keeps what was complete.
      {"<plist><dict><key>A</key><string>x</string><key>B</key><string>y", {{"A", "x"}}},
      {"<plist><dict><key>A</key><string>x</string><key>B", {{"A", "x"}}},
  };
  for (const auto& [xml, erwartet] : faelle) {
    EXPECT_EQ(infoPlistLesen(xml), erwartet) << xml;
  }
}

}  // namespace
}  // namespace zavren
