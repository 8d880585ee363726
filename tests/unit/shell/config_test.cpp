/*
 * Pins the build's settings to literal values and checks what the app context and the embedded
 * assets make of them. The stored page is unpacked with Brotli and compared byte for byte with its
 * source under KELVO_SOURCE_DIR, so an edit to that page needs the stored copy made anew.
 */
#include <gtest/gtest.h>

#include <brotli/decode.h>

#include <fstream>
#include <sstream>

#include "context.hpp"
#include "kelvo/config.hpp"

using namespace kelvo;

TEST(Config, ProductSettings) {
  EXPECT_EQ(config::PRODUCT_NAME, "Kelvo-vireo");
  EXPECT_EQ(config::VERSION, "1.0.0");
  EXPECT_EQ(config::IDENTIFIER, "io.kelvo.desktop.vireo");
  EXPECT_EQ(config::PACKAGE.description, "Kelvo desktop standalone — vireo");
  // The size counts bytes: 32 characters, with the dash taking three bytes in UTF-8, give 34.
  EXPECT_EQ(config::PACKAGE.description.size(), 34u);
  EXPECT_EQ(config::PACKAGE.internal_name, "kelvo_vireo");
  EXPECT_EQ(DEFAULT_PANEL_URL, "https://app.kelvo.com/app/vireo?standalone=1&sv=1.0.0.11");
}

TEST(Config, GlobalPageApiFollowsTheSetting) {
  EXPECT_TRUE(config::WITH_GLOBAL_PAGE_API);
  EXPECT_EQ(build_app_context(embedded_assets()).global_page_api, config::WITH_GLOBAL_PAGE_API);
}

TEST(Config, PlaceholderPageIsStoredCompressed) {
  std::string page(config::INDEX_HTML_SIZE + 1, '\0');
  // Going in, size is the room in the buffer; coming out, it is the decoded length, hence the
  // resize before comparing.
  std::size_t size = page.size();
  ASSERT_EQ(BrotliDecoderDecompress(config::INDEX_HTML_BR.size(), config::INDEX_HTML_BR.data(), &size,
                                    reinterpret_cast<std::uint8_t*>(page.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  page.resize(size);
  EXPECT_EQ(page.size(), 472u);
  EXPECT_LT(config::INDEX_HTML_BR.size(), page.size());
  std::ifstream file(KELVO_SOURCE_DIR "/dist-stub/index.html", std::ios::binary);
  std::stringstream original;
  original << file.rdbuf();
  EXPECT_EQ(page, original.str());
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_NE(page.find("<body></body>"), std::string::npos);

  auto assets = embedded_assets();
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets.begin()->first, "/index.html");
}

TEST(Config, WindowIconIs32By32Rgba) {
  EXPECT_EQ(config::WINDOW_ICON_RGBA.size(), 4096u);
  auto context = build_app_context(embedded_assets());
  ASSERT_TRUE(context.default_icon.has_value());
  EXPECT_EQ(context.default_icon->width, 32);
  EXPECT_EQ(context.default_icon->height, 32);
  EXPECT_EQ(context.default_icon->rgba.size(), 4096u);
  // Transparent corners, an opaque body.
  EXPECT_EQ(context.default_icon->rgba[3], 0);
  // Four bytes per pixel and 32 pixels per row: row 16, column 16 is pixel 528, whose alpha is
  // byte 2115.
  EXPECT_EQ(context.default_icon->rgba[(16 * 32 + 16) * 4 + 3], 255);
}
