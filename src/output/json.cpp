#include "output/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zavren {

namespace {

// A wrong-case read is a programming error; it must not go on with garbage
// or throw across callers that promise not to.
template <class T, class V>
const T& fallVon(const V& inhalt) {
  const T* p = std::get_if<T>(&inhalt);
  if (p == nullptr) {
    std::fputs("JSON: Zugriff auf den falschen Fall\n", ::stderr);
    std::abort();
  }
  return *p;
}

void schreibeGanzzahl(std::int64_t z, std::string& ziel) {
  char puffer[24];
  auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, z);
  (void)fehler;  // 24 bytes hold every 64-bit value
  ziel.append(puffer, ende);
}

void schreibeKommazahl(double x, std::string& ziel) {
  if (!std::isfinite(x)) {
    ziel += "null";
    return;
  }
  // Whole numbers below 1e15 read as integers; the cast is exact there and
  // turns -0.0 into 0.
  if (std::trunc(x) == x && std::fabs(x) < 1e15) {
    schreibeGanzzahl(static_cast<std::int64_t>(x), ziel);
    return;
  }
  // Shortest text that reads back as exactly x. Its forms ("0.5", "1e+15",
  // "-2.5e-07", "5e-324") are all valid JSON numbers: never a bare point,
  // never a leading point, never "inf" or "nan" for a finite value.
  char puffer[32];
  auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, x);
  (void)fehler;  // the shortest form of a double has at most 24 characters
  ziel.append(puffer, ende);
}

void schreibeUnicodeEscape(std::uint32_t skalar, std::string& ziel) {
  char puffer[8];
  std::snprintf(puffer, sizeof puffer, "\\u%04x", static_cast<unsigned>(skalar));
  ziel += puffer;
}

constexpr const char kErsatzzeichen[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there
// are not one. `teil` receives how many bytes belong to the ill-formed prefix
// (at least 1), so that each maximal bad subpart becomes one U+FFFD and the
// byte that broke a sequence is looked at again as a possible start.
std::size_t sequenzLaenge(std::string_view s, std::size_t i, std::size_t& teil) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = b(i);
  std::size_t laenge;
  unsigned char zweitesMin = 0x80, zweitesMax = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    laenge = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    laenge = 3;
    if (b0 == 0xE0) zweitesMin = 0xA0;       // no overlong forms
    else if (b0 == 0xED) zweitesMax = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    laenge = 4;
    if (b0 == 0xF0) zweitesMin = 0x90;       // no overlong forms
    else if (b0 == 0xF4) zweitesMax = 0x8F;  // nothing above U+10FFFF
  } else {
    teil = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k < laenge && i + k < s.size(); ++k) {
    unsigned char bk = b(i + k);
    unsigned char min = k == 1 ? zweitesMin : 0x80;
    unsigned char max = k == 1 ? zweitesMax : 0xBF;
    if (bk < min || bk > max) break;
  }
  if (k == laenge) return laenge;
  teil = k;
  return 0;
}

}  // namespace

JSON JSON::text(std::string s) { return JSON(std::make_shared<const std::string>(std::move(s))); }
JSON JSON::zahl(std::int64_t z) { return JSON(Inhalt(std::in_place_index<2>, z)); }
JSON JSON::kommazahl(double d) { return JSON(Inhalt(std::in_place_index<3>, d)); }
JSON JSON::wahrheit(bool b) { return JSON(Inhalt(std::in_place_index<4>, b)); }
JSON JSON::liste(Liste elemente) { return JSON(std::make_shared<const Liste>(std::move(elemente))); }
JSON JSON::objekt(Objekt paare) { return JSON(std::make_shared<const Objekt>(std::move(paare))); }

JSON JSON::textOderNull(const std::optional<std::string>& s) { return s ? text(*s) : null(); }

JSON::Art JSON::art() const {
  switch (inhalt_.index()) {
    case 1: return Art::text;
    case 2: return Art::zahl;
    case 3: return Art::kommazahl;
    case 4: return Art::wahrheit;
    case 5: return Art::liste;
    case 6: return Art::objekt;
    default: return Art::null;
  }
}

const std::string& JSON::alsText() const { return *fallVon<std::shared_ptr<const std::string>>(inhalt_); }
std::int64_t JSON::alsZahl() const { return fallVon<std::int64_t>(inhalt_); }
double JSON::alsKommazahl() const { return fallVon<double>(inhalt_); }
bool JSON::alsWahrheit() const { return fallVon<bool>(inhalt_); }
const JSON::Liste& JSON::alsListe() const { return *fallVon<std::shared_ptr<const Liste>>(inhalt_); }
const JSON::Objekt& JSON::alsObjekt() const { return *fallVon<std::shared_ptr<const Objekt>>(inhalt_); }

const JSON* JSON::wert(std::string_view schluessel) const {
  const auto* paare = std::get_if<std::shared_ptr<const Objekt>>(&inhalt_);
  if (paare == nullptr) return nullptr;
  for (const auto& [k, v] : **paare) {
    if (k == schluessel) return &v;
  }
  return nullptr;
}

bool JSON::operator==(const JSON& anderer) const {
  if (art() != anderer.art()) return false;
  switch (art()) {
    case Art::text: return alsText() == anderer.alsText();
    case Art::zahl: return alsZahl() == anderer.alsZahl();
    case Art::kommazahl: return alsKommazahl() == anderer.alsKommazahl();
    case Art::wahrheit: return alsWahrheit() == anderer.alsWahrheit();
    case Art::liste: return alsListe() == anderer.alsListe();
    case Art::objekt: return alsObjekt() == anderer.alsObjekt();
    case Art::null: return true;
  }
  return false;
}

std::string JSON::kodiert() const {
  std::string ziel;
  schreibe(ziel);
  return ziel;
}

void JSON::schreibe(std::string& ziel) const {
  switch (art()) {
    case Art::text:
      schreibeText(alsText(), ziel);
      return;
    case Art::zahl:
      schreibeGanzzahl(alsZahl(), ziel);
      return;
    case Art::kommazahl:
      schreibeKommazahl(alsKommazahl(), ziel);
      return;
    case Art::wahrheit:
      ziel += alsWahrheit() ? "true" : "false";
      return;
    case Art::liste: {
      ziel += '[';
      bool erstes = true;
      for (const auto& element : alsListe()) {
        if (!erstes) ziel += ',';
        erstes = false;
        element.schreibe(ziel);
      }
      ziel += ']';
      return;
    }
    case Art::objekt: {
      ziel += '{';
      bool erstes = true;
      for (const auto& [schluessel, wert] : alsObjekt()) {
        if (!erstes) ziel += ',';
        erstes = false;
        schreibeText(schluessel, ziel);
        ziel += ':';
        wert.schreibe(ziel);
      }
      ziel += '}';
      return;
    }
    case Art::null:
      ziel += "null";
      return;
  }
}

void JSON::schreibeText(std::string_view s, std::string& ziel) {
  ziel.reserve(ziel.size() + s.size() + 2);
  ziel += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      switch (b0) {
        case '\t': ziel += "\\t"; break;
        case '\n': ziel += "\\n"; break;
        case '\r': ziel += "\\r"; break;
        case '"': ziel += "\\\""; break;
        case '\\': ziel += "\\\\"; break;
        default:
          if (b0 < 0x20) schreibeUnicodeEscape(b0, ziel);
          else ziel += static_cast<char>(b0);
      }
      ++i;
      continue;
    }
    std::size_t teil = 0;
    std::size_t laenge = sequenzLaenge(s, i, teil);
    if (laenge == 0) {
      // Texts are meant to be valid UTF-8; a bad sequence still must not
      // make the line unreadable for the host.
      ziel += kErsatzzeichen;
      i += teil;
      continue;
    }
    // U+2028 and U+2029 end a line in some readers of JSON.
    if (laenge == 3 && b0 == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      schreibeUnicodeEscape(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029, ziel);
    } else {
      ziel.append(s.data() + i, laenge);
    }
    i += laenge;
  }
  ziel += '"';
}

}  // namespace zavren
