// What one step budget costs in time, operator by operator: for each charged
// operator and pattern form, the input that costs the most time for the
// steps it is charged, run until the budget of kStepBudget steps is spent.
//
// Each row is one application of an operator. Its steps are found by
// bisection (the smallest budget that lets one application finish); its
// time for one budget is the thread's CPU time of applying it, inside two
// nested `none` and an `exists` (two steps more per application), until the
// budget's error ends the evaluation. A row that would take more than --cap
// seconds is timed over a part of the budget and its time extrapolated
// (marked "~"). The ratio is to the first row, a budget of `add`.
//
//   quor_budget_table [--runs N] [--cap SECONDS] [--only TEXT] [--list]
//
// Prints a Markdown table; bench/budget.sh runs it pinned to one core.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorvane/base/utf8.h"
#include "quorvane/expression/expression.h"
#include "quorvane/expression/host.h"
#include "quorvane/json/json.h"

namespace {

using namespace quorvane;

// ---- Building the inputs ----

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string utf8Of(char32_t c) {
  std::string out;
  utf8::append(out, c);
  return out;
}

// A JSON string literal of the text (the texts here need no escape but the
// quote and the backslash).
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// each(i, out) appends the i-th of n parts; the parts are joined by commas.
template <class F>
std::string joined(size_t n, F each) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    each(i, out);
  }
  return out;
}

std::string numbers(size_t n, size_t from = 0) {
  std::string out = "[";
  out += joined(n, [&](size_t i, std::string& o) { o += std::to_string(from + i); });
  out += ']';
  return out;
}

std::string args(const std::string& each, size_t n) {
  return joined(n, [&](size_t, std::string& out) { out += each; });
}

// "<prefix><i>" texts (quoted) and, with values, "<prefix><i>":<i> members,
// for i counting up (or down from n - 1).
std::string names(std::string_view prefix, size_t n, bool members, bool down = false) {
  return joined(n, [&](size_t k, std::string& out) {
    std::string i = std::to_string(down ? n - 1 - k : k);
    out += '"';
    out += prefix;
    out += i;
    out += '"';
    if (members) {
      out += ':';
      out += i;
    }
  });
}

std::string op(std::string_view name, const std::string& arguments) {
  return "{\"op\":\"" + std::string(name) + "\",\"args\":[" + arguments + "]}";
}

std::string var(std::string_view path) { return "{\"var\":\"" + std::string(path) + "\"}"; }

// The characters U+0100, U+0102, ... (every second one: none of them
// adjacent, so a class of them is as many ranges).
std::string spacedChars(size_t n, char32_t from = 0x100) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += utf8Of(from + 2 * static_cast<char32_t>(i));
  return out;
}

// n characters drawn from the two (texts), the same every run.
std::string randomText2(std::string_view a, std::string_view b, size_t n) {
  std::string out;
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    out += (x >> 16) & 1 ? a : b;
  }
  return out;
}

std::string randomText(std::string_view two, size_t n) { return randomText2(two.substr(0, 1), two.substr(1, 1), n); }

struct Row {
  Row(std::string o, std::string in, std::string e, std::string d,
      std::vector<std::pair<std::string, std::string>> c = {})
      : op(std::move(o)), input(std::move(in)), expr(std::move(e)), data(std::move(d)), computed(std::move(c)) {}

  std::string op;
  std::string input;
  std::string expr;  // one application; `item` is a number of the loop
  std::string data;  // members of the data object, as JSON text without braces
  // Members of data computed once before timing (their values as evaluation
  // gives them: decimals stay decimals).
  std::vector<std::pair<std::string, std::string>> computed;
  std::string functions = "{}";
  std::string inner;  // the member of data the inner loop walks (default: 1,000 numbers)
};

// ---- Compiling patterns from a variable ----

// The longest text a pattern may have (1,000 characters) that is `head`,
// copies of `unit` joined by `sep` and `tail`, with room left in front for
// the ten characters that make each text new.
std::string longest(std::string_view head, std::string_view unit, std::string_view tail, std::string_view sep = "") {
  const size_t room = 1000 - 10 - utf8::count(head) - utf8::count(tail);
  const size_t u = utf8::count(unit), g = utf8::count(sep);
  std::string out(head);
  for (size_t n = 0; (n + 1) * u + n * g <= room; ++n) {
    if (n) out += sep;
    out += unit;
  }
  return out + std::string(tail);
}

// Forms of pattern text whose compiling costs the most for what RE2 keeps
// of them: RE2 merges a run of repetitions of one thing into one (a*a* is
// a*, a?a? is a{0,2}), folds alternatives that begin alike, writes a count
// out as copies before a count of zero drops them, and takes time in the
// square of the choices that lead to one place; the walk over code points
// numbers the sets of places a short pattern reaches. Each application
// compiles a text that no application before it met, in this timing of the
// row or an earlier one: the number of the timing, a hyphen and six digits
// (after the '^' of an anchored form) in front of the form.
void compileRows(std::vector<Row>& r) {
  struct Form {
    std::string input;
    std::string text;
    bool anchored = false;
  };
  auto alternatives = [](std::string_view each, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      if (i) out += '|';
      out += each;
    }
    return out;
  };
  // head, then as many units as the longest text holds (unit(i) the i-th,
  // each of the same number of characters), then tail.
  auto distinct = [](std::string_view head, size_t unitChars, auto unit, std::string_view tail) {
    const size_t room = 1000 - 10 - utf8::count(head) - utf8::count(tail);
    std::string out(head);
    for (size_t i = 0; (i + 1) * unitChars <= room; ++i) out += unit(static_cast<char32_t>(i));
    return out + std::string(tail);
  };
  auto negated = [](char32_t from, char32_t spacing) {
    return [=](char32_t i) { return "[^" + utf8Of(from + spacing * i) + "]"; };
  };
  auto range = [](std::string_view open, char32_t lo, char32_t hi) {
    return [=](char32_t i) { return std::string(open) + utf8Of(lo + i) + "-" + utf8Of(hi - 3 * i) + "]"; };
  };
  auto fourByte = [](char32_t i) { return "[" + utf8Of(0x10000 + i) + "]"; };
  auto twoAndThree = [](char32_t i) { return "[" + utf8Of(0x100 + i) + utf8Of(0x800 + 48 * i) + "]"; };
  auto mixture = [](char32_t i) {
    return "[^" + utf8Of('a' + i % 26) + utf8Of(0x100 + i) + utf8Of(0x800 + 37 * i) + utf8Of(0x10000 + 997 * i) + "]";
  };
  // 52 negated classes of two-byte characters, each maybe starred, between
  // ^ and $: with the ten characters in front, as many places as the walk
  // over code points takes.
  auto forTheWalk = [&](std::string_view star) {
    std::string out = "^";
    for (char32_t i = 0; i < 52; ++i) out += negated(0x100, 1)(i) + std::string(star);
    return out + "$";
  };
  std::vector<Form> forms = {
      {"a* repeated", longest("", "a*", "")},
      {"a*? repeated", longest("", "a*?", "")},
      {"[a-y]* repeated 61 times", repeat("[a-y]*", 61)},
      {"[a-y]* repeated", longest("", "[a-y]*", "")},
      {"\\w* repeated", longest("", "\\w*", "")},
      {".* repeated", longest("", ".*", "")},
      {"a? repeated (one count)", longest("", "a?", "")},
      {"a?? repeated", longest("", "a??", "")},
      {"a{0,3} repeated (one count)", longest("", "a{0,3}", "")},
      {"a{2,5} repeated (one count)", longest("", "a{2,5}", "")},
      {"(?:ab)? repeated", longest("", "(?:ab)?", "")},
      {"(?:|a) repeated", longest("", "(?:|a)", "")},
      {"(?:) repeated", longest("", "(?:)", "")},
      {"\\d{0} repeated", longest("", "\\d{0}", "")},
      {"a{0,1000}", "a{0,1000}"},
      {"(?:a{0,1000})?", "(?:a{0,1000})?"},
      {"(?:[a-y]?){0,1000}", "(?:[a-y]?){0,1000}"},
      {"a{0,1000}? repeated (one count)", longest("", "a{0,1000}?", "")},
      {"(?:a{1000}a{1000}...){0}, copies dropped", longest("(?:", "a{1000}", "){0}")},
      {"(?:a{999,1000}...){0}, copies dropped", longest("(?:", "a{999,1000}", "){0}")},
      {"(?:a{0,1000}|b{0,1000}|...), one place after",
       [&] {
         std::string out = "(?:";
         for (char c = 'a'; out.size() + 10 < 990; c = c == 'y' ? 'a' : static_cast<char>(c + 1)) {
           if (out.size() > 3) out += '|';
           out += c;
           out += "{0,1000}";
         }
         return out + ")";
       }()},
      {"(?:a|a|...|a), 330 alternatives", "(?:" + alternatives("a", 330) + ")"},
      {"(?:a|a|...|a)", longest("(?:", "a", ")", "|")},
      {"(?:[a-y]|[a-y]|...)", longest("(?:", "[a-y]", ")", "|")},
      {"(?:ab|ab|...)", longest("(?:", "ab", ")", "|")},
      {"(?:é|é|...)", longest("(?:", "é", ")", "|")},
      {"(?:a|a)|(?:a|a)|...", longest("", "(?:a|a)", "", "|")},
      {"|||...", longest("", "|", "")},
      {"(?:a|(?:a|(?:a|...))) nested", repeat("(?:a|", 164) + "a" + repeat(")", 164)},
      {"((((...a...)))) nested", repeat("(", 330) + "a" + repeat(")", 330)},
      {"class of 988 listed characters", "[" + spacedChars(988) + "]"},
      // Classes of characters beyond ASCII: each makes byte ranges and
      // splits the bytes into more classes, which RE2 computes for every
      // range of its program.
      {"^[^𐀀][^𐀁]...[^X].*$, negated four-byte characters", distinct("^", 4, negated(0x10000, 1), ".*$"), true},
      {"^[^𐀀][^𐏥]...$, negated four-byte characters far apart", distinct("^", 4, negated(0x10000, 997), "$"),
       true},
      {"[^ࠀ][^ࠥ]..., negated three-byte characters", distinct("", 4, negated(0x800, 37), "")},
      {"[^Ā][^ā]..., negated two-byte characters", distinct("", 4, negated(0x100, 1), "")},
      {"^[^Ā][^ā]...$ (52), negated two-byte characters for the walk", forTheWalk(""), true},
      {"^[^Ā]*[^ā]*...$ (52), starred negated two-byte characters for the walk", forTheWalk("*"), true},
      {"[𐀀][𐀁]..., four-byte characters", distinct("", 3, fourByte, "")},
      {"[Āࠀ][ā࠰]..., two- and three-byte characters", distinct("", 4, twoAndThree, "")},
      {"[Ā-U+10FFFF][ā-U+10FFFC]..., ranges", distinct("", 5, range("[", 0x100, 0x10FFFF), "")},
      {"[^Ā-U+10FFFF][^ā-U+10FFFC]..., negated ranges", distinct("", 6, range("[^", 0x100, 0x10FFFF), "")},
      {"[^aĀࠀ𐀀][^bāࠥ𐏥]..., negated mixtures", distinct("", 7, mixture, "")},
      {"^[ab]*a[ab][ab][ab][ab][ab]$ (64 sets of places)", "^[ab]*a" + repeat("[ab]", 5) + "$", true},
      {"^a?a?...a?$ (53)", "^" + repeat("a?", 53) + "$", true},
      {"^[ab]?[ab]?...[ab]?$ (53)", "^" + repeat("[ab]?", 53) + "$", true},
  };
  std::string numbers6 = numbers(100000, 100000);
  for (const Form& f : forms) {
    std::string head = f.anchored ? "^" : "";
    std::string rest = f.anchored ? f.text.substr(1) : f.text;
    std::string text = op("concat", var("data.a") + "," + op("text", var("data.__timing")) + ",\"-\"," +
                                        op("text", var("item")) + "," + var("data.b"));
    Row v{"matches", "compiled: " + f.input, op("matches", "\"ab\"," + text),
          "\"a\":" + quoted(head) + ",\"b\":" + quoted(rest) + ",\"n\":" + numbers6};
    v.inner = "n";
    r.push_back(v);
  }
}

std::vector<Row> rows() {
  std::vector<Row> r;
  const std::string thirds = op("div", "1,3");
  const std::string sevenths = op("div", "2,7");
  // ---- arithmetic and comparison ----
  {
    // The yardstick: 100 additions in a chain, so that nearly every step
    // of the budget is one of add.
    std::string chain = var("item");
    for (int i = 0; i < 100; ++i) chain = op("add", chain + ",1");
    r.push_back({"add", "a chain of 100, short numbers (the yardstick)", chain, ""});
  }
  r.push_back({"add", "two short numbers", op("add", var("item") + ",1"), ""});
  r.push_back({"add",
               "34-digit decimals 33 places apart",
               op("add", var("data.a") + "," + var("data.d")),
               "",
               {{"a", thirds}, {"d", op("mul", sevenths + ",1e33")}}});
  r.push_back({"sub",
               "34-digit decimals",
               op("sub", var("data.a") + "," + var("data.b")),
               "",
               {{"a", thirds}, {"b", sevenths}}});
  r.push_back({"mul",
               "34-digit decimals",
               op("mul", var("data.a") + "," + var("data.b")),
               "",
               {{"a", thirds}, {"b", sevenths}}});
  r.push_back({"div",
               "34-digit decimals",
               op("div", var("data.a") + "," + var("data.b")),
               "",
               {{"a", thirds}, {"b", sevenths}}});
  r.push_back({"mod",
               "34-digit decimals, quotient of 34 digits",
               op("mod", var("data.c") + "," + var("data.b")),
               "",
               {{"c", op("mul", thirds + ",1e33")}, {"b", sevenths}}});
  r.push_back({"round", "34-digit decimal to 15 places", op("round", var("data.a") + ",15"), "", {{"a", thirds}}});
  r.push_back({"abs", "34-digit decimal", op("abs", var("data.a")), "", {{"a", thirds}}});
  r.push_back(
      {"lt", "34-digit decimals", op("lt", var("data.a") + "," + var("data.b")), "", {{"a", thirds}, {"b", sevenths}}});
  r.push_back({"between",
               "34-digit decimals",
               op("between", var("data.a") + "," + var("data.b") + "," + var("data.a")),
               "",
               {{"a", thirds}, {"b", sevenths}}});
  r.push_back(
      {"eq", "34-digit decimals", op("eq", var("data.a") + "," + var("data.b")), "", {{"a", thirds}, {"b", sevenths}}});
  r.push_back({"min", "1,000 literal numbers", op("min", args("1.5", 1000)), ""});
  r.push_back({"max", "1,000 34-digit decimals", op("max", args(var("data.a"), 1000)), "", {{"a", thirds}}});
  r.push_back({"sum",
               "1,000 34-digit decimals",
               op("sum", var("data.l") + "," + var("item")),
               "\"n\":" + numbers(1000, 1),
               {{"l", op("map", var("data.n") + "," + op("div", var("item") + ",7"))}}});
  // ---- logic ----
  r.push_back({"and", "1,000 literal trues", op("and", args("true", 1000)), ""});
  r.push_back({"or", "1,000 literal falses", op("or", args("false", 1000)), ""});
  r.push_back({"coalesce", "1,000 nulls", op("coalesce", args("null", 1000)), ""});
  r.push_back({"if", "literal branches", op("if", "true,1,2"), ""});
  r.push_back({"not", "a variable", op("not", var("data.f")), "\"f\":false"});
  std::string deep = "\"deep\":" + repeat("{\"a\":", 60) + "1" + repeat("}", 60);
  r.push_back({"exists", "a path 60 members deep", op("exists", var("data.deep" + repeat(".a", 60))), deep});
  r.push_back({"empty", "a text", op("empty", var("data.s")), "\"s\":\"x\""});
  r.push_back({"typeOf", "a list", op("typeOf", var("data.l")), "\"l\":[1]"});
  // ---- text ----
  const std::string eText = repeat("é", 100000);
  const std::string aText = repeat("a", 100000);
  r.push_back({"len", "100,000 é", op("len", var("data.s")), "\"s\":" + quoted(eText)});
  r.push_back({"lower", "100,000 A", op("lower", var("data.s")), "\"s\":" + quoted(repeat("A", 100000))});
  r.push_back({"upper", "100,000 a", op("upper", var("data.s")), "\"s\":" + quoted(aText)});
  r.push_back({"trim", "100,000 spaces", op("trim", var("data.s")), "\"s\":" + quoted(repeat(" ", 100000))});
  r.push_back({"concat", "two texts of 100,000 bytes", op("concat", var("data.s") + "," + var("data.s")),
               "\"s\":" + quoted(aText)});
  r.push_back({"concat", "1,000 empty texts", op("concat", args("\"\"", 1000)), ""});
  r.push_back({"substring", "10 of 100,000 é from the 99,990th", op("substring", var("data.s") + ",99990,10"),
               "\"s\":" + quoted(eText)});
  r.push_back({"startsWith", "100,000 bytes, equal", op("startsWith", var("data.s") + "," + var("data.s")),
               "\"s\":" + quoted(aText)});
  r.push_back({"endsWith", "100,000 bytes, equal", op("endsWith", var("data.s") + "," + var("data.s")),
               "\"s\":" + quoted(aText)});
  r.push_back({"contains", "a^999 b in a^100,000", op("contains", var("data.s") + "," + var("data.p")),
               "\"s\":" + quoted(aText) + ",\"p\":" + quoted(repeat("a", 999) + "b")});
  r.push_back({"contains", "(ab)^50 c in (ab)^50,000", op("contains", var("data.s") + "," + var("data.p")),
               "\"s\":" + quoted(repeat("ab", 50000)) + ",\"p\":" + quoted(repeat("ab", 50) + "c")});
  r.push_back({"eq", "two equal texts of 100,000 bytes", op("eq", var("data.s") + "," + var("data.t")),
               "\"s\":" + quoted(aText) + ",\"t\":" + quoted(aText)});
  r.push_back({"text", "a list of 10,000 numbers", op("text", var("data.l")), "\"l\":" + numbers(10000, 1000000)});
  {
    r.push_back({"text", "an object of 10,000 members", op("text", var("data.o")),
                 "\"o\":{" + names("k", 10000, true, true) + "}"});
  }
  r.push_back({"daysBetween", "date-times with 10,000 fraction digits",
               op("daysBetween", var("data.a") + "," + var("data.a")),
               "\"a\":" + quoted("2024-01-01T00:00:00." + repeat("1", 10000) + "Z")});
  // ---- lists and objects ----
  r.push_back({"in", "a number among 10,000", op("in", "1.5," + var("data.l")), "\"l\":" + numbers(10000, 1000000)});
  r.push_back({"in",
               "a 34-digit decimal among 10,000 numbers",
               op("in", var("data.a") + "," + var("data.l")),
               "\"l\":" + numbers(10000, 1000000),
               {{"a", thirds}}});
  {
    r.push_back(
        {"in", "a text among 10,000", op("in", "\"x\"," + var("data.l")), "\"l\":[" + names("t", 10000, false) + "]"});
  }
  r.push_back(
      {"in", "an object among 1,000 that differ last", op("in", var("data.x") + "," + var("data.l")),
       "\"x\":{\"a\":" + numbers(20) + ",\"b\":1},\"l\":[" + args("{\"a\":" + numbers(20) + ",\"b\":2}", 1000) + "]"});
  r.push_back({"eq", "lists of 10,000 numbers", op("eq", var("data.l") + "," + var("data.m")),
               "\"l\":" + numbers(10000, 1000000) + ",\"m\":" + numbers(10000, 1000000)});
  r.push_back({"eq",
               "10,000 34-digit decimals and numbers",
               op("eq", var("data.d") + "," + var("data.l")),
               "\"l\":" + numbers(10000, 1),
               {{"d", op("map", var("data.l") + "," + op("add", var("item") + "," + op("div", "1,3")))}}});
  r.push_back({"text", "a list of 1,000 numbers of 309 digits", op("text", var("data.l")),
               "\"l\":[" + args("1e308", 1000) + "]"});
  r.push_back({"text",
               "a list of 10,000 34-digit decimals",
               op("text", var("data.d")),
               "\"l\":" + numbers(10000, 1),
               {{"d", op("map", var("data.l") + "," + op("div", var("item") + ",7"))}}});
  {
    std::string fwd = names("k", 10000, true), back = names("k", 10000, true, true);
    r.push_back({"eq", "objects of 10,000 members, reversed", op("eq", var("data.o") + "," + var("data.p")),
                 "\"o\":{" + fwd + "},\"p\":{" + back + "}"});
  }
  r.push_back({"list", "1,000 variables", op("list", args(var("item"), 1000)), ""});
  r.push_back({"map", "1,000 elements", op("map", var("data.l") + "," + var("item")), "\"l\":" + numbers(1000)});
  r.push_back({"filter", "1,000 elements", op("filter", var("data.l") + ",true"), "\"l\":" + numbers(1000)});
  r.push_back({"all", "1,000 elements", op("all", var("data.l") + ",true"), "\"l\":" + numbers(1000)});
  r.push_back({"some", "1,000 elements", op("some", var("data.l") + ",false"), "\"l\":" + numbers(1000)});
  // ---- calls ----
  {
    std::string params = names("p", 1000, false);
    Row call{"fn", "a user function of 1,000 parameters", "{\"fn\":\"f\",\"args\":[" + args("1", 1000) + "]}", ""};
    call.functions = "{\"f\":{\"params\":[" + params + "],\"body\":true}}";
    r.push_back(call);
  }
  r.push_back({"x-test-sum", "1,000 numbers", op("x-test-sum", args("1.5", 1000)), ""});
  r.push_back({"x-test-reverse", "100,000 é", op("x-test-reverse", var("data.s")), "\"s\":" + quoted(eText)});
  r.push_back({"x-luhn", "100,000 digits", op("x-luhn", var("data.s")), "\"s\":" + quoted(repeat("7", 100000))});
  // ---- patterns ----
  auto match = [&](std::string input, std::string pattern, std::string subject) {
    r.push_back({"matches", std::move(input), op("matches", var("data.s") + "," + quoted(pattern)),
                 "\"s\":" + quoted(subject)});
  };
  match("email, an address", "^[^@ ]+@[^@ ]+\\.[^@ ]+$", "john.doe@example.com");
  match("IBAN, an IBAN", "^[A-Z]{2}[0-9]{2}[A-Z0-9]{11,30}$", "DE89370400440532013000");
  match("UUID, a UUID", "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",
        "123e4567-e89b-12d3-a456-426614174000");
  match("email, 10,000 bytes", "^[^@ ]+@[^@ ]+$", repeat("a", 9990) + "@example.c");
  match("whole-text class of 990 listed characters, 10,000 é", "^[^" + spacedChars(990) + "]*$", repeat("é", 10000));
  {
    // 62 starred classes of 11 listed characters each: every place stays
    // live at every code point.
    std::string p = "^";
    for (int i = 0; i < 62; ++i) p += "[^" + spacedChars(11, 0x100 + 22 * static_cast<char32_t>(i)) + "]*";
    match("62 starred classes of 11 characters, 10,000 é", p + "$", repeat("é", 10000));
  }
  {
    // More sets of places than the walk numbers: every byte is stepped.
    std::string p = "^[ab]*a" + repeat("[ab]", 60) + "$";
    match("[ab]*a[ab]...[ab] (60), 10,000 bytes", p, repeat("ab", 5000));
  }
  // RE2's automaton meets a new state at nearly every byte of a random
  // text, and past its memory RE2 simulates the program instead.
  const std::string randomAB = randomText("ab", 10000);
  match("[ab]*a[ab]{20}c, 10,000 random a and b", "[ab]*a[ab]{20}c", randomAB);
  match("[ab]*a[ab]{88}c, 10,000 random a and b", "[ab]*a[ab]{88}c", randomAB);
  match("[ab]*a[ab]{999}c, 10,000 random a and b", "[ab]*a[ab]{999}c", randomAB);
  match("[ab]*a[ab]{50}c or else [ab]*b[ab]{50}d, 10,000 random a and b", "[ab]*a[ab]{50}c|[ab]*b[ab]{50}d", randomAB);
  match("[éè]*é[éè]{100}c, 5,000 random é and è", "[éè]*é[éè]{100}c", randomText2("é", "è", 5000));
  match(".*a.{100}c, 10,000 random a and b", ".*a.{100}c", randomAB);
  match("class of 990 listed characters, unanchored, 10,000 é", "[" + spacedChars(990) + "]x", repeat("é", 10000));
  {
    std::string words;
    for (int i = 0; i < 100; ++i) {
      if (i) words += '|';
      words += 'w';
      words += std::to_string(i * 7919);
    }
    match("100 alternatives, 10,000 bytes", "(?:" + words + ")z", repeat("w1", 5000));
  }
  {
    Row v{"matches", "a pattern of 1,000 characters from a variable",
          op("matches", var("data.s") + "," + var("data.p")), ""};
    v.data = "\"s\":\"x\",\"p\":" + quoted(repeat("a", 999) + "b");
    r.push_back(v);
  }
  {
    // 2,000 distinct patterns, more than the cache keeps: each is compiled.
    Row v{"matches", "2,000 patterns in turn, each compiled", op("matches", "\"x\"," + var("item")),
          "\"ps\":[" + names("(?:[a-z]{10}){99}x", 2000, false) + "]"};
    v.inner = "ps";
    r.push_back(v);
  }
  {
    // 1,100 distinct patterns, more than the cache keeps, in turn again and
    // again within one evaluation: each application compiles its text anew.
    Row v{"matches", "1,100 patterns in turn, round after round, each compiled", op("matches", "\"x\"," + var("item")),
          "\"ps\":[" + names("(?:[a-z]{10}){10}x", 1100, false) + "]"};
    v.inner = "ps";
    r.push_back(v);
  }
  compileRows(r);
  return r;
}

// ---- Running ----

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Value json(const std::string& text) {
  StatusOr<Value> v = ParseJSON(text);
  if (!v.ok()) {
    std::fprintf(stderr, "budget_table: bad JSON: %s\n", v.status().text().c_str());
    std::exit(1);
  }
  StatusOr<Value> n = normalize(*v);
  if (!n.ok()) {
    std::fprintf(stderr, "budget_table: %s\n", n.status().text().c_str());
    std::exit(1);
  }
  return *n;
}

struct Prepared {
  Object data;
  Functions functions;
  Operators operators = ConformanceOperators();
  size_t timings = 0;  // the timings of the row so far

  explicit Prepared(const Row& row)
      : data(json("{" + row.data + "}").asObject()), functions(json(row.functions).asObject()) {}

  Scope scope() const {
    Scope s;
    s[Root::kData] = Value(data);
    s.functions = &functions;
    s.operators = &operators;
    return s;
  }
};

// The evaluation's error text, or the empty text when it finished.
std::string run(const Expr& e, const Scope& scope) {
  ExpressionResult r = evaluatePlain(e, scope);
  return r.ok() ? std::string() : r.error.text();
}

bool isBudgetError(const std::string& message) { return message.rfind("evaluation exceeded its budget of ", 0) == 0; }

// The steps of one application: the smallest budget it finishes within.
// Each try binds `item` anew (scopeFor(k) for the k-th), so that a row of
// patterns that vary tries one not compiled before each time.
template <class ScopeFor>
int64_t stepsOf(const Expr& one, ScopeFor scopeFor) {
  size_t tries = 0;
  auto fits = [&](int64_t steps) {
    Scope scope = scopeFor(tries++);
    EvalBudget budget(steps);
    std::string error = run(one, scope);
    if (!error.empty() && !isBudgetError(error)) {
      std::fprintf(stderr, "budget_table: the application fails: %s\n", error.c_str());
      std::exit(1);
    }
    return error.empty();
  };
  if (!fits(kStepBudget)) return -1;
  int64_t lo = 0, hi = kStepBudget;  // lo fails (or is 0), hi fits
  if (fits(0)) return 0;
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    (fits(mid) ? hi : lo) = mid;
  }
  return hi;
}

struct Timing {
  double seconds = 0;
  bool estimated = false;
};

// The loop: over data.__outer, and for each of its elements over the inner
// list, the application for each of its elements (under `exists`, a step
// more, so that every application gives `none` a boolean).
Expr loop(const Row& row) {
  std::string inner = "data." + (row.inner.empty() ? std::string("__inner") : row.inner);
  std::string each = op("exists", row.expr);
  return Expr::compile(json(op("none", var("data.__outer") + "," + op("none", var(inner) + "," + each))));
}

// Seconds of one budget spent on applications of the row.
Timing timeBudget(const Row& row, Prepared& p, int64_t steps, double cap) {
  const size_t innerSize = row.inner.empty() ? 1000 : p.data.find(row.inner)->asList().size();
  // Applications per budget, each with the steps of its element and `exists`.
  const double perBudget = static_cast<double>(kStepBudget) / static_cast<double>(steps + 2);
  Expr e = loop(row);
  // A row's own inner list is walked whole, or its first `inner` elements
  // for a sample, so that a sample of a long list stays short.
  const Value whole = row.inner.empty() ? Value() : *p.data.find(row.inner);
  auto timeWith = [&](size_t outer, std::string& error, size_t inner = SIZE_MAX) {
    p.data.Set("__timing", json(std::to_string(++p.timings)));
    p.data.Set("__outer", json(numbers(outer)));
    p.data.Set("__inner", json(numbers(1000)));
    if (!row.inner.empty()) {
      const Items& items = whole.asList().items();
      p.data.Set(row.inner, inner >= items.size()
                                ? whole
                                : Value(List::New(std::vector<Value>(items.begin(), items.begin() + inner))));
    }
    Scope s = p.scope();
    double start = cpuSeconds();
    {
      EvalBudget budget;
      error = run(e, s);
    }
    return cpuSeconds() - start;
  };
  // A sample of a few applications first, to learn whether the whole budget
  // fits within the cap.
  std::string error;
  size_t outer = 1, inner = std::min<size_t>(innerSize, 1000);
  double t = timeWith(outer, error, inner);
  while (error.empty() && t < 0.2) {
    if (inner < innerSize) {
      inner = std::min(innerSize, inner * 2);
    } else {
      outer *= 2;
    }
    t = timeWith(outer, error, inner);
  }
  if (!error.empty() && !isBudgetError(error)) {
    std::fprintf(stderr, "budget_table: the loop fails: %s\n", error.c_str());
    std::exit(1);
  }
  Timing out;
  if (isBudgetError(error)) {
    out.seconds = t;
    return out;
  }
  const double applications = static_cast<double>(outer * inner);
  const double estimate = t / applications * perBudget;
  if (estimate > cap) {
    out.seconds = estimate;
    out.estimated = true;
    return out;
  }
  // The whole budget: enough rounds of the inner list to spend it.
  outer = static_cast<size_t>(perBudget / static_cast<double>(innerSize)) + 2;
  out.seconds = timeWith(outer, error);
  if (!isBudgetError(error)) {
    std::fprintf(stderr, "budget_table: the budget was not spent (%s)\n", error.c_str());
    std::exit(1);
  }
  return out;
}

std::string fixed(double x, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, x);
  return buf;
}

// The text as a cell of a Markdown table: its '|' escaped.
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string withCommas(int64_t n) {
  std::string s = std::to_string(n), out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i && (s.size() - i) % 3 == 0) out += ',';
    out += s[i];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  double cap = 30;
  std::string only;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--cap" && i + 1 < argc) cap = std::atof(argv[++i]);
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--list") list = true;
    else {
      std::fprintf(stderr, "usage: quor_budget_table [--runs N] [--cap SECONDS] [--only TEXT] [--list]\n");
      return 2;
    }
  }
  std::vector<Row> all = rows();
  if (list) {
    for (const Row& row : all) std::printf("%s | %s\n", row.op.c_str(), row.input.c_str());
    return 0;
  }
  std::printf("| operator | input | steps | seconds for one budget | ratio to add |\n");
  std::printf("|---|---|---:|---:|---:|\n");
  std::fflush(stdout);
  double yardstick = 0;
  for (const Row& row : all) {
    bool isYardstick = &row == &all.front();
    if (!isYardstick && !only.empty() && (row.op + " " + row.input).find(only) == std::string::npos) continue;
    Prepared p(row);
    for (const auto& [name, expression] : row.computed) {
      Scope s = p.scope();
      Value v;
      if (std::optional<EvalError> err = tryEval([&] { v = evalExpr(Expr::compile(json(expression)), s); })) {
        std::fprintf(stderr, "budget_table: %s: %s\n", name.c_str(), err->message().c_str());
        return 1;
      }
      p.data.Set(name, v);
    }
    Expr one = Expr::compile(json(row.expr));
    int64_t steps = stepsOf(one, [&](size_t k) {
      Scope s = p.scope();
      s[Root::kItem] = row.inner.empty() ? json("7") : p.data.find(row.inner)->asList().items()[k];
      return s;
    });
    if (steps < 0) {
      std::printf("| %s | %s | more than a budget | | |\n", row.op.c_str(), cell(row.input).c_str());
      continue;
    }
    std::vector<double> times;
    bool estimated = false;
    for (int i = 0; i < runs; ++i) {
      Timing t = timeBudget(row, p, steps, cap);
      times.push_back(t.seconds);
      estimated = estimated || t.estimated;
      if (t.estimated) break;
    }
    std::sort(times.begin(), times.end());
    double seconds = times[times.size() / 2];
    if (isYardstick) yardstick = seconds;
    std::string mark = estimated ? "~" : "";
    std::printf("| %s | %s | %s | %s%s | %s%s |\n", row.op.c_str(), cell(row.input).c_str(), withCommas(steps).c_str(),
                mark.c_str(), fixed(seconds, seconds < 10 ? 2 : 0).c_str(), mark.c_str(),
                fixed(seconds / yardstick, 1).c_str());
    std::fflush(stdout);
  }
  return 0;
}
