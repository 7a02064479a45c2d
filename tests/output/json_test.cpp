/*
 * Checks the JSON value type against exact expected text: escapes, integer and floating formats,
 * replacement of bad UTF-8, lookup and equality, and a round trip of floating values. Each test
 * builds values through the static factories and compares what kodiert() returns. The round trip
 * uses nlohmann::json and strtod as independent readers of that text.
 */
#include "output/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace zavren {
namespace {

// One row of the table test: a label shown on failure, the value built by the factories, and the
// exact text kodiert() must produce.
struct Fall {
  const char* name;
  JSON wert;
  std::string erwartet;
};

TEST(JSONTest, SerialisiertNachDenRegeln) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN and both infinities have no JSON number form, so the table expects each of them as null.
  const double inf = std::numeric_limits<double>::infinity();
  // The float rows pin where the format switches. Whole values below 1e15 in magnitude print
  // without fraction or exponent (999999999999999.0 gives "999999999999999", -0.0 gives "0"). 1e15
  // itself already prints as "1e+15".
  const std::vector<Fall> faelle = {
      {"leeres Objekt", JSON::objekt({}), "{}"},
      {"leere Liste", JSON::liste({}), "[]"},
      {"null", JSON::null(), "null"},
      {"textOderNull ohne Text", JSON::textOderNull(std::nullopt), "null"},
      {"textOderNull mit Text", JSON::textOderNull("a"), R"("a")"},
      {"Wahrheiten", JSON::liste({JSON::wahrheit(true), JSON::wahrheit(false)}), "[true,false]"},
      {"kurze Escapes", JSON::text("\"\\\t\r\n"), R"("\"\\\t\r\n")"},
      {"Steuerzeichen", JSON::text(std::string("\x01\x1f\x08\x0c\x1b", 5)), R"("\u0001\u001f\u0008\u000c\u001b")"},
      {"NUL im Text", JSON::text(std::string("a\0b", 3)), R"("a\u0000b")"},
      {"Zeilentrenner", JSON::text("a\u2028b\u2029c"), R"("a\u2028b\u2029c")"},
      {"unverändert", JSON::text("/\x7f\u00e9\u2027\u202a\U0001F3A4"), "\"/\x7f\u00e9\u2027\u202a\U0001F3A4\""},
      {"Escapes im Schlüssel", JSON::objekt({{"a\"b\n", JSON::zahl(1)}}), R"({"a\"b\n":1})"},
      {"zahl klein", JSON::zahl(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"zahl groß", JSON::zahl(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {"zahl null und negativ", JSON::liste({JSON::zahl(0), JSON::zahl(-1)}), "[0,-1]"},
      {"kommazahl 2.0", JSON::kommazahl(2.0), "2"},
      {"kommazahl -0.0", JSON::kommazahl(-0.0), "0"},
      {"kommazahl -3.0", JSON::kommazahl(-3.0), "-3"},
      {"unter 1e15", JSON::kommazahl(999999999999999.0), "999999999999999"},
      {"über -1e15", JSON::kommazahl(-999999999999999.0), "-999999999999999"},
      {"0.25", JSON::kommazahl(0.25), "0.25"},
      {"22.05", JSON::kommazahl(22.05), "22.05"},
      {"-0.5", JSON::kommazahl(-0.5), "-0.5"},
      {"NaN", JSON::kommazahl(nan), "null"},
      {"+inf", JSON::kommazahl(inf), "null"},
      {"-inf", JSON::kommazahl(-inf), "null"},
      {"1e15 kurz, nicht ganzzahlig", JSON::kommazahl(1e15), "1e+15"},
      {"-1e15", JSON::kommazahl(-1e15), "-1e+15"},
      {"kleinste subnormale", JSON::kommazahl(5e-324), "5e-324"},
      {"doppelter Schlüssel in Reihenfolge",
       JSON::objekt({{"b", JSON::zahl(1)}, {"a", JSON::null()}, {"b", JSON::zahl(2)}}), R"({"b":1,"a":null,"b":2})"},
      {"verschachtelt",
       JSON::objekt({{"art", JSON::text("x")}, {"l", JSON::liste({JSON::objekt({}), JSON::liste({})})}}),
       R"({"art":"x","l":[{},[]]})"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(f.wert.kodiert(), f.erwartet) << f.name;
  }
}

// Bad UTF-8 becomes U+FFFD per maximal ill-formed subpart; good sequences
// around it stay as they are.
TEST(JSONTest, UngueltigesUtf8WirdErsetzt) {
  const std::string r = "\xEF\xBF\xBD";
  // Each pair is raw input and encoded content without quotes. The count of replacement characters
  // in the expected text is the number of ill-formed parts the decoder must find.
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"\xff", r},
      {"\x80", r},
      {"a\xc3", "a" + r},                      // cut off at the end
      {"\xe2\x82", r},                         // one incomplete sequence, one replacement
      {"\xe2\x82" "a", r + "a"},               // the breaking byte is read again
      {"\xc0\xaf", r + r},                     // overlong
      {"\xe0\x80\xaf", r + r + r},             // overlong three-byte
      {"\xed\xa0\x80", r + r + r},             // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},     // above U+10FFFF
      {"\xf0\x9f\x8e", r},                     // four-byte cut off
      {"\xe2\x28\xa1", r + "(" + r},
      {"\xc3\xa9\xff\xc3\xa9", "\xc3\xa9" + r + "\xc3\xa9"},
      {"\xf5\x80", r + r},
  };
  for (const auto& [ein, aus] : faelle) {
    // PrintToString shows the raw bytes of a failing input, which would otherwise be unreadable in
    // the message.
    EXPECT_EQ(JSON::text(ein).kodiert(), "\"" + aus + "\"") << ::testing::PrintToString(ein);
  }
}

TEST(JSONTest, ZugriffUndVergleich) {
  JSON o = JSON::objekt({{"art", JSON::text("x")}, {"n", JSON::zahl(3)}, {"n", JSON::zahl(4)}});
  ASSERT_EQ(o.art(), JSON::Art::objekt);
  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_NE(o.wert("n"), nullptr);
  EXPECT_EQ(o.wert("n")->alsZahl(), 3);  // the first of two pairs
  EXPECT_EQ(o.wert("fehlt"), nullptr);
  // Looking up a key in a value that is not an object gives nullptr rather than failing.
  EXPECT_EQ(JSON::text("x").wert("x"), nullptr);
  JSON kopie = o;  // copies share the payload
  EXPECT_EQ(&kopie.alsObjekt(), &o.alsObjekt());
  EXPECT_EQ(kopie, o);
  // Equality tells integer from floating values, so 1 and 1.0 differ.
  EXPECT_NE(JSON::zahl(1), JSON::kommazahl(1.0));
  // Two NaN values compare unequal, as doubles do.
  EXPECT_NE(JSON::kommazahl(std::nan("")), JSON::kommazahl(std::nan("")));
}

// Every finite kommazahl must be a valid JSON number that reads back as the
// very same double.
TEST(JSONTest, KommazahlLiestSichGleichZurueck) {
  std::mt19937_64 zufall(20240611);
  // Fixed values sit at the 1e15 format switch, at both ends of the double range and among
  // subnormals.
  std::vector<double> werte = {0.1, 1.0 / 3, 1e15 - 0.5, 1e15 + 0.125, 9.999999999999998e14, 1e16 + 2,
                               std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(), 4.35e-310, 123456789.125e-300};
  for (int k = -200; k <= 200; ++k) {
    werte.push_back(1e15 + k);
    werte.push_back(-1e15 + k);
    // Near 1e15, adjacent doubles are 0.125 apart. These steps therefore walk single representable
    // values on both sides of the switch, starting from the largest double below 1e15.
    werte.push_back(std::nextafter(1e15, 0.0) + k * 0.125);
  }
  for (int i = 0; i < 50000; ++i) {
    // The seed is fixed, so every run checks the same values and a failure can be repeated.
    std::uint64_t bits = zufall();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Random bits can form NaN or infinity, which encode as null and cannot read back as the same
    // double, so only finite values are added.
    if (std::isfinite(d)) werte.push_back(d);
    // Subnormals and values of every magnitude by exponent.
    std::uint64_t exponentKlein = bits & 0x800FFFFFFFFFFFFFull;
    // Clearing all eleven exponent bits keeps sign and mantissa, so the value is a subnormal or a
    // signed zero and needs no finiteness check.
    std::memcpy(&d, &exponentKlein, sizeof d);
    werte.push_back(d);
  }
  std::size_t fehler = 0;
  for (double d : werte) {
    std::string text = JSON::kommazahl(d).kodiert();
    // This parse form marks invalid text as discarded instead of throwing, which the next check
    // tests.
    auto geparst = nlohmann::json::parse(text, nullptr, false);
    // Both readers must give back exactly d. -0.0 passes though it prints as "0", because -0.0 ==
    // 0.0.
    bool gut = !geparst.is_discarded() && geparst.is_number() && std::strtod(text.c_str(), nullptr) == d &&
               geparst.get<double>() == d;
    // Only the first ten failures are reported, while all of them are counted for the final check.
    if (!gut && ++fehler <= 10) ADD_FAILURE() << "Wert " << d << " als " << text;
  }
  EXPECT_EQ(fehler, 0u);
}

}  // namespace
}  // namespace zavren
