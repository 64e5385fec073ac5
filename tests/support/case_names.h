// Short names for the cases of parameterised tests. GoogleTest takes only letters, digits and
// underscores in a case name, and without a name generator it numbers the cases and prints their
// bytes; these turn what a row holds into a name a person can read in the test list.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "card_link.h"

namespace casenames {

// Letters and digits as they are, every run of anything else one underscore, none at either
// end: "stuck_at_1=0x7FF" gives stuck_at_1_0x7FF, "--type bit" gives type_bit.
inline std::string Identifier(std::string_view text) {
  std::string name;
  bool gap = false;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "Empty" : name;
}

// The words of a command line as one name.
inline std::string Words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + ' ';
  return Identifier(text);
}

// The last line of a text that holds anything, as a name.
inline std::string LastLine(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (Identifier(line) != "Empty") last = line;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return Identifier(last);
}

// A number as a name: -1 gives Minus1.
inline std::string Number(int64_t value) {
  return value < 0 ? "Minus" + std::to_string(-value) : std::to_string(value);
}

inline std::string VariantName(sim::Variant variant) {
  switch (variant) {
    case sim::Variant::kKt:
      return "Kt";
    case sim::Variant::kKtxDhPlus:
      return "KtxDhPlus";
    case sim::Variant::kKtxDh485:
      return "KtxDh485";
  }
  return "Variant" + Number(static_cast<int>(variant));
}

// The driver's card type codes (0 KT, 1 KTX DH+, 2 KTX DH-485) by the variant's name.
inline std::string CardTypeName(int32_t cardType) {
  if (cardType >= 0 && cardType <= 2) return VariantName(static_cast<sim::Variant>(cardType));
  return "CardType" + Number(cardType);
}

// Names each case by how the test prints it (its PrintTo).
struct Printed {
  template <class T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    return Identifier(testing::PrintToString(info.param));
  }
};

// The name nameOf gives row index of table; when a row before it comes out the same, the row's
// number in the table follows (_row24): GoogleTest refuses two cases of one name.
template <class Row, size_t N, class NameOf>
std::string Distinct(const Row (&table)[N], size_t index, NameOf nameOf) {
  const std::string name = nameOf(table[index]);
  for (size_t i = 0; i < index; ++i)
    if (nameOf(table[i]) == name) return name + "_row" + std::to_string(index + 1);
  return name;
}

}  // namespace casenames
