// The reader of yes/no answers: whatever bytes stand in standard input, reading one word never
// crashes, never asks for a byte after the end or a failure, and gives a word of valid UTF-8
// without white space, cut out of the input. The first input byte says where the input fails
// instead of ending (0: it ends normally); the rest is the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Expect.hpp"
#include "app/Lib/Question/ConfirmationQuestion.hpp"
#include "app/Lib/Question/WordReader.hpp"
#include "base/Utf8.hpp"
#include "base/WhiteSpace.hpp"

namespace question = app::Lib::Question;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t failAt = data[0] == 0 ? size : data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::size_t next = 0;
  bool ended = false;
  question::ByteSource source = [&]() -> question::ByteRead {
    EXPECT(!ended);
    if (next >= failAt) {
      ended = true;
      return {question::ByteRead::Status::Failure};
    }
    if (next >= input.size()) {
      ended = true;
      return {question::ByteRead::Status::End};
    }
    return {question::ByteRead::Status::Byte, static_cast<unsigned char>(input[next++])};
  };
  std::string word = question::ReadWord(source);

  std::u32string characters = base::DecodeAllUtf8(word);
  EXPECT(base::EncodeUtf8(characters) == word);
  bool replaced = false;
  for (char32_t character : characters) {
    EXPECT(!base::IsWhiteSpace(character));
    replaced = replaced || character == base::kReplacementCharacter;
  }
  if (!replaced) {
    EXPECT(input.substr(0, next).find(word) != std::string_view::npos);
  }

  const bool answer = question::ConfirmationQuestion::decide(word, true).value_or(true);
  if (word.empty()) {
    EXPECT(answer);
  }
  return 0;
}
