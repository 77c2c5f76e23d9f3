/*
 * Checks the number formatting and, through config::parseConfig, the reader behind each supported
 * format. The parsing tests hand tables of texts to two helpers: one compares the whole resulting
 * map, the other asks for a failure with some message. The formatting tests compare with results
 * written out by hand and with std::to_chars over a large set of values. No test here reads a file
 * or touches the layered store, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "config/config.h"
#include "config/internal.h"

namespace {

using Map = std::map<std::string, std::string>;

// want is the complete map, so a key too many fails a case just as a missing one does.
struct Good {
  std::string ext, content;
  Map want;
};

// A text that does not parse ends the helper, since there is no map to compare, and the cases
// after it are not run. A wrong map is reported and the loop goes on.
void expectParses(const std::vector<Good>& cases) {
  for (const auto& c : cases) {
    // Failures point at a line of this helper, so the trace is what tells which case it was.
    SCOPED_TRACE(c.ext + ": " + c.content);
    auto got = config::parseConfig(c.ext, c.content);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

// The wording of the message is left open, so these cases hold even if a parser phrases its errors
// differently.
void expectRejects(const std::string& ext, const std::vector<std::string>& contents) {
  for (const auto& content : contents) {
    SCOPED_TRACE(ext + ": " + content);
    auto got = config::parseConfig(ext, content);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().message.empty());
  }
}

TEST(FormatDouble, ShortestFixed) {
  struct Case {
    double v;
    std::string want;
  };
  // The cases reach the different branches: 0.1 is settled with one digit, 0.30000000000000004
  // needs all 17, 1e21 is above 2^52 and printed whole, and 1e-7 needs zeros after the point.
  const std::vector<Case> cases = {
      {1.5, "1.5"}, {1.0, "1"}, {0.1, "0.1"}, {-2.25, "-2.25"}, {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"}, {123456789.125, "123456789.125"}, {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(config::formatDouble(c.v), c.want);
  // The largest double is a whole number of 309 digits, with neither point nor exponent.
  EXPECT_EQ(config::formatDouble(1.7976931348623157e308).size(), 309u);
  // The smallest subnormal has 323 zeros after the point, so checking the start is enough to show
  // that no exponent was used.
  EXPECT_EQ(config::formatDouble(5e-324).substr(0, 4), "0.00");
}

// The standard library's shortest fixed form is the reference: random bit patterns cover
// every exponent, and the powers of two are where the rounding interval is lopsided.
TEST(FormatDouble, MatchesTheStandardShortestForm) {
  auto reference = [](double v) {
    // The longest fixed form, a tiny value with 17 digits, stays under 330 characters.
    char buf[400];
    auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    // to_chars writes no terminator; the end comes from result.ptr.
    return std::string(buf, result.ptr);
  };
  // A fixed seed gives the same bit patterns on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  std::vector<double> values = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, 5e-324, 2.2250738585072014e-308};
  // From the smallest subnormal, 2^-1074, to the largest power of two a double holds, 2^1023.
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Only NaN differs from itself; such patterns are left out.
    if (v == v) values.push_back(v);
  }
  // Random bit patterns seldom have an everyday size, so ordinary values are added here and as
  // thousandths from 0 to 19.999 below.
  std::uniform_real_distribution<double> everyday(-1e6, 1e6);
  for (int i = 0; i < 20000; ++i) values.push_back(everyday(rng));
  for (int i = 0; i < 20000; ++i) values.push_back(i / 1000.0);
  for (double v : values) {
    SCOPED_TRACE(v);
    ASSERT_EQ(config::formatDouble(v), reference(v));
  }
}

// Arrays, inline tables, tables and the first part of a dotted key all show up as an empty value
// under the top-level name. Numbers are normalised, so 0x10 is "16" and 1.50 is "1.5", while a
// date keeps its text.
TEST(ParseConfig, Toml) {
  expectParses({
      {"toml", "HostsDirectory = \"/data/hosts\"\nlogLevel = 'info'\n",
       {{"hostsdirectory", "/data/hosts"}, {"loglevel", "info"}}},
      {"toml", "a = 10\nb = 1.50\nc = true\nd = false\ne = 0x10\nf = 1e3\ng = +inf\nh = -7\n",
       {{"a", "10"}, {"b", "1.5"}, {"c", "true"}, {"d", "false"}, {"e", "16"}, {"f", "1000"}, {"g", "inf"}, {"h", "-7"}}},
      {"toml", "list = [1, 2]\ninline = {x = 1}\n[table]\nx = 1\n[deep.er]\ny = 2\n",
       {{"list", ""}, {"inline", ""}, {"table", ""}, {"deep", ""}}},
      {"toml", "dotted.key = 1\nwhen = 1979-05-27T07:32:00Z\n", {{"dotted", ""}, {"when", "1979-05-27T07:32:00Z"}}},
      {"toml", "s = \"tab\\there \\u00e9\"\n", {{"s", "tab\there \xC3\xA9"}}},
      {"toml", "", {}},
      // Non-ASCII text where TOML allows it: quoted keys, strings of every kind, comments.
      {"toml",
       "\xEF\xBB\xBF\"caf\xC3\xA9\" = \"na\xC3\xAFve\" # \xC2\xA1\nml = \"\"\"\\\n   \xC2\xA1 x \xEF\xBB\xB5\"\"\"\"\n"
       "lit = '''\xC2\xA1'''\nq = '\xE3\x80\x81'\n",
       {{"caf\xC3\xA9", "na\xC3\xAFve"}, {"ml", "\xC2\xA1 x \xEF\xBB\xB5\""}, {"lit", "\xC2\xA1"}, {"q", "\xE3\x80\x81"}}},
  });
  // Repeated tables and keys are errors here, unlike in JSON, where the later one wins. Text
  // outside ASCII fails as a bare key or after a value, and the byte FF fails even inside a string
  // because it is not UTF-8.
  expectRejects("toml", {"a = \n", "a = \"open\n", "[t]\n[t]\n", "a = 1\na = 2\n", "= 1\n", "a = 1 2\n",
                         "c\xEF\xBB\xB5", "a = 1\xC2\xA1\n", "\xC3\xA9 = 1\n", "s = \"\"\"\\\xC2\xA1\"\"\"\n",
                         "s = \"\xFF\"\n"});
}

TEST(ParseConfig, Yaml) {
  expectParses({
      {"yaml", "hostsDirectory: /data/hosts\nlogfile: \"log\"\n", {{"hostsdirectory", "/data/hosts"}, {"logfile", "log"}}},
      // Plain scalars by the YAML 1.2 core schema; quoted ones stay text.
      {"yml",
       "a: 1.50\nb: 007\nc: 0x1F\nd: 0o17\ne: True\nf: yes\ng: 'true'\nh: \"1.50\"\ni: -.5e1\nj: .inf\nk: on\nl: 1_000\n",
       {{"a", "1.5"}, {"b", "7"}, {"c", "31"}, {"d", "15"}, {"e", "true"}, {"f", "yes"}, {"g", "true"},
        {"h", "1.50"}, {"i", "-5"}, {"j", "inf"}, {"k", "on"}, {"l", "1_000"}}},
      {"yaml", "list: [1, 2]\nmap:\n  x: 1\nblock:\n  - a\n", {{"list", ""}, {"map", ""}, {"block", ""}}},
      // A null value holds nothing, so lower layers show through.
      {"yaml", "a:\nb: ~\nc: null\nd: x\n", {{"d", "x"}}},
      {"yaml", "explicit: !!str 12\nint: !!int 012\n", {{"explicit", "12"}, {"int", "12"}}},
      {"yaml", "", {}},
      {"yaml", "# only a comment\n", {}},
      {"yaml", "base: &b x\nref: *b\n", {{"base", "x"}, {"ref", "x"}}},
  });
  // A sequence or a lone scalar is valid YAML but has no top-level keys, so it is refused along
  // with the malformed texts.
  expectRejects("yaml", {"a: [1, 2\n", "- a\n- b\n", "just text\n", "a: b: c\n", "a: *missing\n"});
}

// The 20-digit integer has more digits than a double can hold and must come through unchanged.
// Null leaves no key, while a list or an object leaves an empty value.
TEST(ParseConfig, Json) {
  expectParses({
      {"json", R"({"hostsDirectory": "/data/hosts", "LOGLEVEL": "info"})",
       {{"hostsdirectory", "/data/hosts"}, {"loglevel", "info"}}},
      {"json", R"({"a": 10, "b": 1.50, "c": true, "d": false, "e": -0, "f": 2e2, "g": 12345678901234567890})",
       {{"a", "10"}, {"b", "1.5"}, {"c", "true"}, {"d", "false"}, {"e", "0"}, {"f", "200"}, {"g", "12345678901234567890"}}},
      {"json", R"({"list": [1], "obj": {"x": 1}, "nothing": null})", {{"list", ""}, {"obj", ""}}},
      {"json", R"({"a": "first", "A": "second"})", {{"a", "second"}}},
  });
  // An array or a string is valid JSON but fails because the top level must be an object.
  expectRejects("json", {"", "[1, 2]", "\"text\"", "{\"a\": }", "{\"a\": 1} x"});
}

TEST(ParseConfig, Properties) {
  expectParses({
      {"properties", "hostsDirectory=/data/hosts\nlogLevel: info\nlogfile    log\n",
       {{"hostsdirectory", "/data/hosts"}, {"loglevel", "info"}, {"logfile", "log"}}},
      {"props", "# comment\n! also a comment\n\n  a = spaced value  \nb=x=y\n",
       {{"a", "spaced value  "}, {"b", "x=y"}}},
      {"prop", "long = one \\\n      two\r\nesc = tab\\there\\u00e9\\\\\nkey\\ with\\=sign = v\n",
       {{"long", "one two"}, {"esc", "tab\there\xC3\xA9\\"}, {"key with=sign", "v"}}},
      {"properties", "n = 1.50\nemoji = \\uD83D\\uDE00\nempty=\n", {{"n", "1.50"}, {"emoji", "\xF0\x9F\x98\x80"}, {"empty", ""}}},
  });
  // One escape has too few digits, the other has characters that are not hexadecimal.
  expectRejects("properties", {"a = \\u12\n", "a = \\uZZZZ\n"});
}

// Covers where "#" is a comment and where it is text, a quoted value over two lines, and "export"
// both as a prefix and as a key.
TEST(ParseConfig, Dotenv) {
  expectParses({
      {"env", "HOSTSDIRECTORY=/data/hosts\nexport LOGLEVEL=info\n", {{"hostsdirectory", "/data/hosts"}, {"loglevel", "info"}}},
      {"dotenv", "# comment\nA = plain value # trailing\nB=\"quoted # not a comment\"\nC='single $X \\n'\n",
       {{"a", "plain value"}, {"b", "quoted # not a comment"}, {"c", "single $X \\n"}}},
      {"env", "D=\"line\\nnext \\\"q\\\"\"\nE=\"two\nlines\"\nF=\nG=a#b\n",
       {{"d", "line\nnext \"q\""}, {"e", "two\nlines"}, {"f", ""}, {"g", "a#b"}}},
      {"env", "export=1\r\nH=crlf\r\n", {{"export", "1"}, {"h", "crlf"}}},
  });
  expectRejects("env", {"JUSTANAME\n", "=value\n", "A=\"unterminated\n", "A='x' trailing\n", "export B\n"});
}

// ${var.x} inside a string stays as text and $${ stands for a literal ${. The <<- form removes the
// indentation its lines share, so "b" keeps two of its six spaces.
TEST(ParseConfig, Hcl) {
  expectParses({
      {"hcl", "hostsDirectory = \"/data/hosts\"\nlogLevel = \"info\"\n", {{"hostsdirectory", "/data/hosts"}, {"loglevel", "info"}}},
      {"hcl", "a = 10\nb = 1.50\nc = true\nd = false\ne = -3\nf = 1e3\n# c\n// c\n/* c\n */ g = \"x\"\n",
       {{"a", "10"}, {"b", "1.5"}, {"c", "true"}, {"d", "false"}, {"e", "-3"}, {"f", "1000"}, {"g", "x"}}},
      {"hcl", "service \"web\" {\n  port = 80\n  inner { x = 1 }\n}\nlist = [1, \"two\",\n  [3]]\nobj = { a = 1, b = \"x\" }\n",
       {{"service", ""}, {"list", ""}, {"obj", ""}}},
      {"hcl", "s = \"esc \\\" \\\\ \\t \\u00e9 ${var.x} $${lit}\"\nn = null\n", {{"s", "esc \" \\ \t \xC3\xA9 ${var.x} ${lit}"}}},
      {"hcl", "doc = <<EOF\nline one\n  two\nEOF\nind = <<-EOT\n    a\n      b\n    EOT\n",
       {{"doc", "line one\n  two\n"}, {"ind", "a\n  b\n"}}},
      {"hcl", "", {}},
  });
  // A bare reference or a sum would need evaluating, so both are refused rather than kept as text.
  expectRejects("hcl", {"a = var.x\n", "a = 1 + 2\n", "a = \"open\n", "block {\n", "a = [1, 2\n", "= 1\n",
                        "a = <<EOF\nnever closed\n", "/* open\n", "a = 1 b = 2\n", "}\n"});
}

// The value of 5000 characters shows that long lines are read whole, and the indented line that it
// is an entry of its own.
TEST(ParseConfig, Ini) {
  expectParses({
      {"ini", "hostsDirectory = /data/hosts\nlogLevel: info\n", {{"hostsdirectory", "/data/hosts"}, {"loglevel", "info"}}},
      {"ini", "; comment\n# comment\ntop = 1\n[Default]\nlogfile = \"quoted\"\n[other]\nlogfile = ignored\nhidden = x\n",
       {{"top", "1"}, {"logfile", "quoted"}}},
      {"ini", "a = 1.50 ; inline comment\n  b = indented\n", {{"a", "1.50"}, {"b", "indented"}}},
      {"ini", "long = " + std::string(5000, 'x') + "\n", {{"long", std::string(5000, 'x')}}},
  });
  // The length 8 is given because the string would otherwise end at the NUL that this case is
  // about.
  expectRejects("ini", {"no separator here\n", "[unclosed\n", std::string("a = b\0c\n", 8)});
}

TEST(ParseConfig, UnknownExtension) {
  auto got = config::parseConfig("xml", "<a/>");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "unsupported file extension \".xml\"");
}

}  // namespace
