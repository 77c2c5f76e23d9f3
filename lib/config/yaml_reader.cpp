// YAML configuration files through yaml-cpp. Plain scalars resolve by the YAML 1.2 core
// schema (so `yes` and `on` stay text, `1.50` is the number 1.5); quoted scalars are text.
#include <charconv>
#include <cstdint>
#include <string>

#include <yaml-cpp/yaml.h>

#include "config/internal.h"

// The bounds of the section that holds yaml-cpp's static initialisers (cmake/deps.cmake).
extern "C" {
[[gnu::visibility("hidden")]] extern void (*const __start_quillon_yaml_init[])();
[[gnu::visibility("hidden")]] extern void (*const __stop_quillon_yaml_init[])();
}

namespace config {
namespace {

bool allOf(std::string_view s, std::string_view chars) {
  return !s.empty() && s.find_first_not_of(chars) == std::string_view::npos;
}

constexpr std::string_view digits = "0123456789";

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  auto e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exponent = s.substr(e + 1);
    if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) exponent.remove_prefix(1);
    if (!allOf(exponent, digits)) return false;
  }
  auto dot = mantissa.find('.');
  if (dot == std::string_view::npos) return allOf(mantissa, digits);
  std::string_view whole = mantissa.substr(0, dot), fraction = mantissa.substr(dot + 1);
  if (whole.empty()) return allOf(fraction, digits);
  return allOf(whole, digits) && (fraction.empty() || allOf(fraction, digits));
}

// 0o17 and 0x1F; the text as written when it does not fit 64 bits.
std::string radixInteger(std::string_view s, int base) {
  std::uint64_t v = 0;
  auto body = s.substr(2);
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, base);
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::string(s);
  return std::to_string(v);
}

std::string coreScalar(const std::string& s) {
  if (s == "true" || s == "True" || s == "TRUE") return "true";
  if (s == "false" || s == "False" || s == "FALSE") return "false";
  std::string_view v = s;
  std::string_view unsigned_ = v;
  if (!unsigned_.empty() && (unsigned_.front() == '-' || unsigned_.front() == '+')) unsigned_.remove_prefix(1);
  if (allOf(unsigned_, digits)) return normaliseInteger(v);
  if (v.size() > 2 && v.starts_with("0o") && allOf(v.substr(2), "01234567")) return radixInteger(v, 8);
  if (v.size() > 2 && v.starts_with("0x") && allOf(v.substr(2), "0123456789abcdefABCDEF")) return radixInteger(v, 16);
  if (isCoreFloat(v)) {
    if (auto d = parseDecimal(v)) return formatDouble(*d);
  }
  if (unsigned_ == ".inf" || unsigned_ == ".Inf" || unsigned_ == ".INF") return v.front() == '-' ? "-inf" : "inf";
  if (v == ".nan" || v == ".NaN" || v == ".NAN") return "nan";
  return s;
}

std::string textOf(const YAML::Node& node) {
  if (!node.IsScalar()) return {};  // maps and sequences
  const std::string& tag = node.Tag();
  // "?" marks a plain scalar without a tag; the core tags ask for the same resolution.
  if (tag == "?" || tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
      tag == "tag:yaml.org,2002:bool") {
    return coreScalar(node.Scalar());
  }
  return node.Scalar();
}

// yaml-cpp's static initialisers, which the build moved out of every run's start-up:
// they run here, once, before its first use.
void initialiseYamlCpp() {
  static const bool done = [] {
    for (auto init = __start_quillon_yaml_init; init != __stop_quillon_yaml_init; ++init) (*init)();
    return true;
  }();
  (void)done;
}

}  // namespace

base::Result<Layer> parseYaml(std::string_view content) {
  initialiseYamlCpp();
  try {
    YAML::Node root = YAML::Load(std::string(content));
    Layer layer;
    if (!root.IsDefined() || root.IsNull()) return layer;
    if (!root.IsMap()) return std::unexpected(base::Error{"top level is not a mapping", 0});
    for (const auto& entry : root) {
      if (!entry.first.IsScalar()) continue;
      std::string key = lower(entry.first.Scalar());
      if (entry.second.IsNull()) {
        layer.erase(key);
      } else {
        layer[key] = textOf(entry.second);
      }
    }
    return layer;
  } catch (const std::exception& e) {
    return std::unexpected(base::Error{e.what(), 0});
  }
}

}  // namespace config
