/*
 * Checks the QR code of a pairing link in two forms, raw RGBA pixels from image and an encoded
 * file from png. The pixel tests establish size, scale and margin; the PNG test then compares the
 * header with the image of the same text and, where a decoder is installed, reads the link back
 * out of the file.
 */
#include "VelmoCore/Pairing/PairingQR.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Pairing/PairingLink.h"

#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace velmo {
namespace {

// A new key is generated on each call, so two calls give different links. A test must keep one
// result and compare against that.
std::string offeredLinkText() {
  const auto link = PairingLink::make("studio.local", {"192.168.1.5", "10.0.0.2"}, 4751, PairingLink::generateKey(),
                                      "Ana's Studio \u00e9", "abcd1234");
  return link->string();
}

// Each byte is widened to 32 unsigned bits before the shift, so a high first byte can't run into a
// sign bit. The caller makes sure that at + 3 is inside the vector.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

bool hasProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    // Without a further colon find gives npos, so substr takes all that is left and the loop ends
    // after this entry. An empty entry leaves just the name, which is looked up in the current
    // folder.
    const auto colon = rest.find(':');
    const std::filesystem::path folder(rest.substr(0, colon));
    if (::access((folder / name).c_str(), X_OK) == 0) return true;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

TEST(PairingQR, ScalesByAWholeFactorWithAQuietZone) {
  const std::string text = offeredLinkText();
  for (const int minimum : {1, 29, 600, 601, 1000}) {
    const auto image = PairingQR::image(text, minimum);
    ASSERT_TRUE(image) << minimum;
    // Rounds up to a whole factor: with 53 modules and a minimum of 600 this is (600 + 52) / 53 =
    // 12, so the side is 636. The module count already includes the margin.
    EXPECT_EQ(image->scale, (minimum + image->modules - 1) / image->modules) << minimum;
    EXPECT_EQ(image->side, image->modules * image->scale);
    EXPECT_GE(image->side, minimum);
    EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(image->side) * image->side * 4);
    // Four light modules all round: the whole first rows and columns are white.
    const auto pixel = [&](int x, int y) { return image->rgba[(static_cast<std::size_t>(y) * image->side + x) * 4]; };
    // An assertion stops at the first dark pixel; an expectation would report thousands of them.
    // Only the red channel is read, which is enough to tell black from white.
    for (int i = 0; i < 4 * image->scale; ++i) {
      for (int j = 0; j < image->side; ++j) {
        ASSERT_EQ(pixel(j, i), 0xFF);
        ASSERT_EQ(pixel(i, j), 0xFF);
        ASSERT_EQ(pixel(j, image->side - 1 - i), 0xFF);
      }
    }
    EXPECT_EQ(pixel(4 * image->scale, 4 * image->scale), 0);  // the finder pattern's corner
  }
  // A size that is zero, negative or too large gives an empty result, as does text that doesn't
  // fit.
  EXPECT_FALSE(PairingQR::image(text, 0));
  EXPECT_FALSE(PairingQR::image(text, -5));
  EXPECT_FALSE(PairingQR::image(text, 100000));
  EXPECT_FALSE(PairingQR::image(std::string(3000, 'x'), 600));  // more than a QR code holds
  EXPECT_FALSE(PairingQR::png(std::string(3000, 'x'), 600));
}

TEST(PairingQR, PNGDecodesBackToTheLink) {
  const std::string text = offeredLinkText();
  const auto png = PairingQR::png(text, 600);
  ASSERT_TRUE(png);
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The signature takes 8 bytes and the IHDR chunk 25, so the fixed offsets read below are all
  // inside the data.
  ASSERT_GT(png->size(), 33u);
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));
  const auto image = PairingQR::image(text, 600);
  EXPECT_EQ(bigEndian(*png, 16), static_cast<std::uint32_t>(image->side));  // IHDR width
  EXPECT_EQ(bigEndian(*png, 20), static_cast<std::uint32_t>(image->side));  // IHDR height
  EXPECT_EQ((*png)[24], 8);   // bits per channel
  EXPECT_EQ((*png)[25], 6);   // RGBA

  // Skipping leaves the test at this point, so the header checks above run on every machine.
  if (!hasProgram("zbarimg")) GTEST_SKIP() << "zbarimg is not installed";
  testing::TemporaryHome temporary;
  const auto file = PairingStore(temporary.home()).qrURL(PairingLink::keyID(std::vector<std::uint8_t>(32, 1)));
  PrivateFile::write(file, *png);
  // The quotes keep a path with spaces as one shell word, and --raw leaves out the symbol type
  // that zbarimg otherwise prints before the text.
  const std::string command = "zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string decoded;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) decoded.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  // zbarimg ends each decoded symbol with a line break, which is not part of the link.
  EXPECT_EQ(decoded, text + "\n");
}

}  // namespace
}  // namespace velmo
