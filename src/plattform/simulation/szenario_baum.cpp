#include "plattform/simulation/szenario_baum.h"

#include <set>
#include <utility>
#include <vector>

namespace zavren::simulation::leser {

namespace {

// The parser's events turned into a tree. nlohmann-json's own reader with a
// callback (the obvious way to see keys as they come) searches the
// enclosing list for discarded values at the end of every object, which
// makes a list of n objects cost n² steps; this builder keeps nothing but
// the open containers. A container on the stack is the last value of its
// parent, which gets no new values while it is open, so the pointers stay
// valid.
class Aufbau {
 public:
  explicit Aufbau(Json& wurzel) : wurzel_(wurzel) {}

  bool null() { return wert(nullptr); }
  bool boolean(bool w) { return wert(w); }
  bool number_integer(Json::number_integer_t w) { return wert(w); }
  bool number_unsigned(Json::number_unsigned_t w) { return wert(w); }
  bool number_float(Json::number_float_t w, const Json::string_t&) { return wert(w); }
  bool string(Json::string_t& w) { return wert(std::move(w)); }
  bool binary(Json::binary_t& w) { return wert(std::move(w)); }

  bool start_object(std::size_t) {
    offen_.push_back(ablegen(Json::object()));
    schluessel_.emplace_back();
    return true;
  }
  bool key(Json::string_t& k) {
    if (!schluessel_.back().insert(k).second) throw DoppelterSchluessel{k};
    feld_ = &(*offen_.back())[k];
    return true;
  }
  bool end_object() {
    offen_.pop_back();
    schluessel_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    offen_.push_back(ablegen(Json::array()));
    return true;
  }
  bool end_array() {
    offen_.pop_back();
    return true;
  }

  // Called with the parser's own exception type, which is thrown on as the
  // reader without events would throw it.
  template <class Ausnahme>
  bool parse_error(std::size_t, const std::string&, const Ausnahme& ausnahme) {
    throw ausnahme;
  }

 private:
  template <class W>
  bool wert(W&& w) {
    ablegen(Json(std::forward<W>(w)));
    return true;
  }

  // Puts a value where the text has it: the root, the next element of the
  // open list, or the field of the last key.
  Json* ablegen(Json w) {
    if (offen_.empty()) {
      wurzel_ = std::move(w);
      return &wurzel_;
    }
    Json& oben = *offen_.back();
    if (oben.is_array()) {
      oben.push_back(std::move(w));
      return &oben.back();
    }
    *feld_ = std::move(w);
    return feld_;
  }

  Json& wurzel_;
  std::vector<Json*> offen_;
  std::vector<std::set<std::string>> schluessel_;  // of each open object
  Json* feld_ = nullptr;
};

}  // namespace

Json szenarioBaum(const std::string& text) {
  Json wurzel;
  Aufbau aufbau(wurzel);
  Json::sax_parse(text, &aufbau);
  return wurzel;
}

}  // namespace zavren::simulation::leser
