/*
 * Pulls the string entries out of an XML property list with a small forward-only tag reader rather
 * than a full XML parser. Leser walks element tags from a moving position, passing over comments,
 * processing instructions and declarations, and returns element text decoded by entschluesseln.
 * infoPlistLesen skips every tag up to the first opening <dict>, then reads key and value tags in
 * turn, keeping only <string> values and skipping other values whole. Any break in the expected
 * shape ends the reading, and the entries gathered so far are returned.
 */
#include "cli/info_plist.h"

#include <cstdint>
#include <optional>

namespace zavren {

namespace {

struct Tag {
  enum Art { auf, zu, leer } art;
  std::string_view name;
  std::size_t anfang;  // position of '<'
  std::size_t ende;    // position after '>'
};

// Appends the UTF-8 form of a character reference; false for values that
// are no Unicode scalar.
bool utf8Anhaengen(std::uint32_t c, std::string& ziel) {
  // Values above U+10FFFF, UTF-16 surrogates and zero are refused; the caller then keeps the '&'
  // as written.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0) return false;
  if (c < 0x80) {
    ziel += static_cast<char>(c);
  } else if (c < 0x800) {
    // Example: 0xE9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
    ziel += static_cast<char>(0xC0 | (c >> 6));
    ziel += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    ziel += static_cast<char>(0xE0 | (c >> 12));
    ziel += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    ziel += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    ziel += static_cast<char>(0xF0 | (c >> 18));
    ziel += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    ziel += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    ziel += static_cast<char>(0x80 | (c & 0x3F));
  }
  return true;
}

// Reads the text after "&#": a leading x or X selects base 16, and any other non-digit, a sign
// included, fails.
std::optional<std::uint32_t> zeichenNummer(std::string_view s) {
  int basis = 10;
  if (!s.empty() && (s.front() == 'x' || s.front() == 'X')) {
    basis = 16;
    s.remove_prefix(1);
  }
  // At most eight digits keep wert inside 32 bits: "xFFFFFFFF" is the largest value read, and
  // utf8Anhaengen then refuses it.
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t wert = 0;
  for (char c : s) {
    int ziffer;
    if (c >= '0' && c <= '9') ziffer = c - '0';
    else if (basis == 16 && c >= 'a' && c <= 'f') ziffer = c - 'a' + 10;
    else if (basis == 16 && c >= 'A' && c <= 'F') ziffer = c - 'A' + 10;
    else return std::nullopt;
    wert = wert * static_cast<std::uint32_t>(basis) + static_cast<std::uint32_t>(ziffer);
  }
  return wert;
}

// The five predefined entities and numeric character references; anything
// else after '&' stays as written.
std::string entschluesseln(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      aus += s[i++];
      continue;
    }
    auto semikolon = s.find(';', i);
    if (semikolon != std::string_view::npos) {
      // For "&#x41;" the name is "#x41", which decodes to "A".
      std::string_view name = s.substr(i + 1, semikolon - i - 1);
      const char* ersatz = name == "amp" ? "&" : name == "lt" ? "<" : name == "gt" ? ">"
                           : name == "quot" ? "\"" : name == "apos" ? "'" : nullptr;
      if (ersatz != nullptr) {
        aus += ersatz;
        i = semikolon + 1;
        continue;
      }
      if (!name.empty() && name.front() == '#') {
        auto nummer = zeichenNummer(name.substr(1));
        if (nummer && utf8Anhaengen(*nummer, aus)) {
          i = semikolon + 1;
          continue;
        }
      }
    }
    // An unknown name, a refused reference or a '&' with no later ';' copies the '&' alone and
    // goes on from the next character, so "&foo;" stays "&foo;".
    aus += s[i++];
  }
  return aus;
}

// Holds the text and the position just past the last tag read; every method only moves pos_
// forward, so calls must follow document order.
class Leser {
 public:
  explicit Leser(std::string_view xml) : xml_(xml) {}

  // The next element tag from `pos_` on; comments, processing instructions
  // and declarations are passed over. Nothing when the text ends or breaks.
  std::optional<Tag> naechstesTag() {
    for (;;) {
      auto lt = xml_.find('<', pos_);
      if (lt == std::string_view::npos) return std::nullopt;
      std::string_view rest = xml_.substr(lt);
      // "<!--" is tested before "<!" so that a comment holding '>' is skipped up to "-->" and not
      // to its first '>'.
      if (rest.starts_with("<!--")) {
        if (!ueberspringen(lt, "-->")) return std::nullopt;
        continue;
      }
      if (rest.starts_with("<?")) {
        if (!ueberspringen(lt, "?>")) return std::nullopt;
        continue;
      }
      if (rest.starts_with("<!")) {
        if (!ueberspringen(lt, ">")) return std::nullopt;
        continue;
      }
      Tag tag{Tag::auf, {}, lt, 0};
      std::size_t i = lt + 1;
      if (i < xml_.size() && xml_[i] == '/') {
        tag.art = Tag::zu;
        ++i;
      }
      std::size_t nameAnfang = i;
      // The name stops at '>', '/' or white space, so "<true/>" gives "true" and "</key>" gives
      // "key".
      while (i < xml_.size() && xml_[i] != '>' && xml_[i] != '/' && xml_[i] != ' ' && xml_[i] != '\t' &&
             xml_[i] != '\n' && xml_[i] != '\r') {
        ++i;
      }
      tag.name = xml_.substr(nameAnfang, i - nameAnfang);
      // Attribute values may hold '>' inside quotes.
      char quote = 0;
      for (; i < xml_.size(); ++i) {
        char c = xml_[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      // An unterminated tag or an empty name such as "< >" ends the reading.
      if (i >= xml_.size() || tag.name.empty()) return std::nullopt;
      // "<string/>" turns into an empty tag because the character before '>' is '/'.
      if (tag.art == Tag::auf && xml_[i - 1] == '/') tag.art = Tag::leer;
      tag.ende = i + 1;
      pos_ = tag.ende;
      return tag;
    }
  }

  // The text of an element whose opening tag was just read, up to its
  // closing tag; nothing when markup comes first.
  std::optional<std::string> inhalt(std::string_view name) {
    std::size_t anfang = pos_;
    auto tag = naechstesTag();
    // On failure pos_ has already moved past the tag read here; infoPlistLesen stops at that
    // point.
    if (!tag || tag->art != Tag::zu || tag->name != name) return std::nullopt;
    return entschluesseln(xml_.substr(anfang, tag->anfang - anfang));
  }

  // Passes over the rest of an element whose opening tag was just read.
  bool elementUeberspringen() {
    // Only balance counts, not names: after "<array>" the depth is 1, "<dict/>" leaves it,
    // "</array>" brings it to 0.
    int tiefe = 1;
    while (tiefe > 0) {
      auto tag = naechstesTag();
      if (!tag) return false;
      if (tag->art == Tag::auf) ++tiefe;
      else if (tag->art == Tag::zu) --tiefe;
    }
    return true;
  }

 private:
  bool ueberspringen(std::size_t ab, std::string_view bis) {
    auto ende = xml_.find(bis, ab);
    if (ende == std::string_view::npos) return false;
    pos_ = ende + bis.size();
    return true;
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
};

}  // namespace

std::map<std::string, std::string> infoPlistLesen(std::string_view xml) {
  std::map<std::string, std::string> eintraege;
  Leser leser(xml);
  std::optional<Tag> tag;
  // Without an opening <dict> the map stays empty.
  do {
    tag = leser.naechstesTag();
    if (!tag) return eintraege;
  } while (!(tag->art == Tag::auf && tag->name == "dict"));

  for (;;) {
    tag = leser.naechstesTag();
    // Nested values are skipped whole, so a closing tag here belongs to the top-level dict.
    if (!tag || tag->art == Tag::zu) return eintraege;  // </dict>, or the text broke off
    std::string schluessel;
    if (tag->name != "key") return eintraege;
    // "<key/>" leaves the key empty, so its value is stored under "".
    if (tag->art == Tag::auf) {
      auto k = leser.inhalt("key");
      if (!k) return eintraege;
      schluessel = std::move(*k);
    }
    tag = leser.naechstesTag();
    if (!tag || tag->art == Tag::zu) return eintraege;
    if (tag->name == "string") {
      if (tag->art == Tag::leer) {
        // A repeated key overwrites the earlier value.
        eintraege[schluessel] = "";
        continue;
      }
      auto wert = leser.inhalt("string");
      if (!wert) return eintraege;
      eintraege[schluessel] = std::move(*wert);
    } else if (tag->art == Tag::auf && !leser.elementUeberspringen()) {
      return eintraege;
    }
  }
}

}  // namespace zavren
