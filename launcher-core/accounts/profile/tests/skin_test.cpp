/*
 * Tests skin upload, display and reset against a fake service, along with the path and PNG rules
 * behind them. An upload renews the session, checks the image text and its decoded bytes, posts
 * them, and then fetches the texture to build a preview; a get goes from the status answer to the
 * same texture fetch. The cases fail one stage at a time and check that later stages sent nothing.
 * Helpers build small PNG-like byte strings and status bodies, and queued replies stand for bad
 * answers.
 */
#include <gtest/gtest.h>

#include "common/crypto/base64.hpp"
#include "common/crypto/uuid.hpp"
#include "core/auth/auth_client.hpp"
#include "core/profile/skin.hpp"
#include "profile_test_support.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

using namespace halvenrod;
using namespace halvenrod::core;
using testsupport::Reply;

namespace {

Reply json_reply(int status, std::string body) { return Reply::text(status, std::move(body), "application/json"); }

// The header fields the checks read, then filler up to `size` bytes.
std::string png(std::uint32_t width, std::uint32_t height, std::size_t size = 200) {
  // The explicit length 16 is needed because the literal contains zero bytes; without it the
  // string would end after the 8-byte signature and lose the chunk length and "IHDR".
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // Width and height are written big-endian, as PNG requires: 64 becomes 00 00 00 40. They fill
  // offsets 16 to 23, so the header takes 24 bytes and a smaller `size` would cut into it.
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  out.resize(size, 'x');
  return out;
}

std::string b64(std::string_view bytes) { return crypto::base64_encode(bytes); }

class Skins : public core::testing::SignedInTest {
 protected:
  // `rest` is raw JSON members placed after a comma, so it can't be empty. Repeating a member such
  // as "name" in it produces a duplicate key on purpose.
  std::string status(std::string_view rest) {
    return R"({"id":")" + steve_.id + R"(","name":"Steve",)" + std::string(rest) + "}";
  }
};

}  // namespace

TEST(SkinRules, TexturePaths) {
  // Each path breaks one part of the rule: missing final slash, wrong letter case, a ".." segment,
  // two dots inside a name, a query, a percent escape, a space, a leading host, and a non-ASCII
  // letter that looks like "a". The two dots in "a..png" are refused even though they don't climb
  // a directory.
  for (std::string_view path : {"/textures", "/Textures/a.png", "/textures/../a.png", "/textures/a..png",
                                "/textures/a.png?x=1", "/textures/%41.png", "/textures/a b.png",
                                "//evil.example/textures/a.png", "/textures/\xd0\xb0.png"}) {
    EXPECT_FALSE(is_texture_path(path, true)) << path;
  }
  EXPECT_TRUE(is_texture_path("/textures/", true));
  EXPECT_TRUE(is_texture_path("/textures/ab/cd_1-2.png", true));
  // The same path passed one line earlier, so a false second argument refuses even a well-formed
  // path.
  EXPECT_FALSE(is_texture_path("/textures/ab/cd_1-2.png", false));
}

TEST(SkinRules, PngCheckAndView) {
  struct Case {
    std::string bytes;
    std::string_view variant;
    bool ok;
  };
  std::string jpeg = png(64, 64);
  // Changing byte 0 breaks the PNG signature while the dimensions stay valid.
  jpeg[0] = '\xff';
  std::string no_ihdr = png(64, 64);
  // Offset 12 is the "I" of "IHDR": 8 signature bytes and 4 length bytes come before it.
  no_ihdr[12] = 'i';
  // Accepted files are 45 to 65536 bytes, with 44 and 65537 as the refused neighbours. Slim needs
  // 64x64, classic also takes 64x32, and the variant must match in letter case. Files of filler
  // after the header pass, so this check doesn't decode the picture.
  for (const Case& c : {Case{png(64, 64), "slim", true}, Case{png(64, 32), "classic", true},
                        Case{png(64, 32), "slim", false}, Case{png(64, 64), "Slim", false}, Case{png(64, 64), "", false},
                        Case{png(64, 64, 65536), "classic", true}, Case{png(64, 64, 65537), "classic", false},
                        Case{png(64, 64, 44), "classic", false}, Case{png(64, 64, 45), "classic", true},
                        Case{png(128, 128), "classic", false}, Case{png(64, 48), "classic", false},
                        Case{jpeg, "classic", false}, Case{no_ihdr, "classic", false}}) {
    EXPECT_EQ(check_skin_png(crypto::as_bytes(c.bytes), c.variant).has_value(), c.ok)
        << c.variant << " " << c.bytes.size();
  }
  EXPECT_EQ(serialize_skin_view({true, "slim", "data:image/png;base64,AA=="}),
            R"({"hasSkin":true,"variant":"slim","previewDataUrl":"data:image/png;base64,AA=="})");
  // Absent values are written as `null` instead of being left out, so the reader finds all three
  // keys in both cases.
  EXPECT_EQ(serialize_skin_view({}), R"({"hasSkin":false,"variant":null,"previewDataUrl":null})");
}

TEST_F(Skins, UploadGetAndReset) {
  EXPECT_EQ(run_skin_command(context(), SkinAction::Get), (SkinView{false, std::nullopt, std::nullopt}));

  const std::string file = png(64, 32, 100);  // 100 bytes: the preview needs "=" padding
  auto uploaded = run_skin_upload(context(), b64(file), "classic");
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(*uploaded, (SkinView{true, "classic", "data:image/png;base64," + b64(file)}));
  EXPECT_TRUE(uploaded->preview_data_url->ends_with("="));
  auto sent = halv_->requests("/launcher/skin");
  // The first request is the opening get and the second is the upload, which is why index 1 is
  // examined below.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].body, R"({"image":")" + b64(file) + R"(","variant":"classic"})");
  EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + cached().access_token);
  auto texture = halv_->requests(fixtures::FakeHalvId::texture_path(steve_.id));
  // The upload itself causes one texture fetch, because its result already contains the preview.
  // That fetch carries no token, unlike the calls to the skin endpoint.
  ASSERT_EQ(texture.size(), 1u);
  EXPECT_FALSE(texture[0].header("Authorization"));

  EXPECT_EQ(run_skin_command(context(), SkinAction::Get), *uploaded);
  EXPECT_EQ(run_skin_command(context(), SkinAction::Reset), (SkinView{false, std::nullopt, std::nullopt}));
  EXPECT_EQ(halv_->requests("/launcher/skin").back().method, "DELETE");
  EXPECT_FALSE(halv_->skin(steve_.id)->has_skin);
}

TEST_F(Skins, UploadRefusedLocally) {
  const std::string good = b64(png(64, 64));
  struct Case {
    std::string image;
    std::string_view variant;
    std::string_view sentence;
  };
  // Text length is checked first: 87385 characters fail as too large although the variant is bad
  // too. 65539 bytes encode to 87388 characters, over the limit of 87384. 65538 bytes encode to
  // exactly 87384, so they pass that check and fail the 65536-byte limit on the decoded file
  // instead. The base64 must be bare and strict: a data URL prefix, missing padding or a line
  // break is refused.
  for (const Case& c : {Case{std::string(87385, 'A'), "bad", kSkinTooLarge},
                        Case{b64(png(64, 64, 65539)), "classic", kSkinTooLarge},
                        Case{b64(png(64, 64, 65538)), "classic", kNeedSkinPng},
                        Case{"data:image/png;base64," + good, "classic", kBadSkinImage},
                        Case{good.substr(0, good.find('=')), "classic", kBadSkinImage},
                        Case{good.substr(0, 20) + "\n" + good.substr(20), "classic", kBadSkinImage},
                        Case{b64(png(64, 32)), "slim", kNeedSkinPng}, Case{good, "Slim", kNeedSkinPng},
                        Case{b64(png(64, 64, 44)), "classic", kNeedSkinPng}}) {
    EXPECT_EQ(failure_of(run_skin_upload(context(), c.image, c.variant)), c.sentence) << c.image.size();
  }
  // 65536 bytes are 21845 full groups of three and one byte over, so 21846 groups of four
  // characters: 87384. The text limit is thus the encoded size of the largest accepted file.
  EXPECT_EQ(b64(png(64, 64, 65536)).size(), kSkinImageTextLimit);
  EXPECT_TRUE(halv_->requests("/launcher/skin").empty());

  // The session is renewed before the image is looked at.
  cache_.lock()->reset();
  // Both the image and the variant are invalid here, yet the sign-in sentence wins.
  EXPECT_EQ(failure_of(run_skin_upload(context(), "!", "bad")), kSignInRequired);
}

TEST_F(Skins, AnswerChecks) {
  auto upper_plain = crypto::Uuid::parse(steve_.id).value().to_simple_string();
  for (char& ch : upper_plain) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The identifier is matched by value, not by spelling. This body also leaves out `variant` and
  // `texturePath`; the next one sends them as null, and both forms are accepted.
  halv_->answer_next("launcher/skin",
                     json_reply(200, R"({"id":")" + upper_plain + R"(","name":"Steve","hasSkin":true})"));
  EXPECT_EQ(run_skin_command(context(), SkinAction::Get), (SkinView{true, std::nullopt, std::nullopt}));
  halv_->answer_next("launcher/skin", json_reply(200, status(R"("hasSkin":false,"variant":null,"texturePath":null)")));
  EXPECT_EQ(run_skin_command(context(), SkinAction::Get), (SkinView{false, std::nullopt, std::nullopt}));

  struct Case {
    std::string body;
    std::string_view sentence;
  };
  const std::string other = crypto::Uuid::random_v4().to_string();
  // The cases follow the stages of the check. Unknown, missing or duplicate fields and trailing
  // text are format errors; then a different or unreadable identifier, a name in other letter case
  // or an unknown variant means a foreign skin; then the texture path is judged. The last path is
  // well formed but nothing is served there, so it alone gets as far as a failed fetch.
  for (const Case& c : {
           Case{status(R"("hasSkin":true,"extra":1)"), "Неверный формат данных сервера"},
           Case{status(R"("variant":"slim")"), "Неверный формат данных сервера"},
           Case{status(R"("hasSkin":true,"name":"Steve")"), "Неверный формат данных сервера"},
           Case{status(R"("hasSkin":true)") + " x", "Неверный формат данных сервера"},
           Case{R"({"id":")" + other + R"(","name":"Steve","hasSkin":true})", kForeignSkin},
           Case{R"({"id":"nope","name":"Steve","hasSkin":true})", kForeignSkin},
           Case{R"({"id":")" + steve_.id + R"(","name":"steve","hasSkin":true})", kForeignSkin},
           Case{status(R"("hasSkin":true,"variant":"Slim")"), kForeignSkin},
           Case{status(R"("hasSkin":false,"texturePath":"/textures/a.png")"), kBadTexturePath},
           Case{status(R"("hasSkin":true,"texturePath":"/textures/../a.png")"), kBadTexturePath},
           Case{status(R"("hasSkin":true,"texturePath":"/textures/%41.png")"), kBadTexturePath},
           Case{status(R"("hasSkin":true,"texturePath":"/textures/missing.png")"), kSkinServiceUnavailable},
       }) {
    halv_->answer_next("launcher/skin", json_reply(200, c.body));
    EXPECT_EQ(failure_of(run_skin_command(context(), SkinAction::Get)), c.sentence) << c.body;
  }
  // Refused paths must not be requested at all. "/a.png" is where "/textures/../a.png" would lead
  // once the dots were resolved.
  EXPECT_TRUE(halv_->requests("/textures/a.png").empty());
  EXPECT_TRUE(halv_->requests("/textures/%41.png").empty());
  EXPECT_TRUE(halv_->requests("/a.png").empty());
}

TEST_F(Skins, StatusesLimitsAndTextures) {
  struct Case {
    Reply reply;
    std::string_view sentence;
  };
  const std::string head = status(R"("hasSkin":false)");
  // 204 counts as success by its class but has no body to parse, so it ends as a format error. The
  // last case is valid JSON padded to 65537 bytes; the 65536-byte twin below is accepted.
  for (const Case& c : {Case{Reply::text(404, ""), kSkinServiceUnavailable}, Case{Reply::text(500, ""), kSkinServiceUnavailable},
                        Case{Reply::text(413, ""), kSkinRejected}, Case{Reply::text(400, ""), kSkinRejected},
                        Case{Reply::text(401, ""), kSkinSessionNotConfirmed}, Case{Reply::text(429, ""), kSkinTooManyAttempts},
                        Case{Reply::text(204, ""), "Неверный формат данных сервера"},
                        Case{json_reply(200, head + std::string(65537 - head.size(), ' ')), kSkinAnswerTooLarge}}) {
    halv_->answer_next("launcher/skin", c.reply);
    EXPECT_EQ(failure_of(run_skin_command(context(), SkinAction::Get)), c.sentence) << c.reply.status;
  }
  halv_->answer_next("launcher/skin", json_reply(200, head + std::string(65536 - head.size(), ' ')));
  EXPECT_TRUE(run_skin_command(context(), SkinAction::Get));

  const std::string with_texture = status(R"("hasSkin":true,"variant":"slim","texturePath":"/textures/t.png")");
  struct TextureCase {
    Reply reply;
    std::string_view sentence;
  };
  // The status answer is good each time, so the error comes from the texture. A 65537-byte texture
  // reports the answer limit, not a bad PNG, which shows that size is judged before content.
  for (const TextureCase& c : {TextureCase{Reply::text(401, ""), kSkinSessionNotConfirmed},
                               TextureCase{Reply::text(200, png(128, 128)), kNeedSkinPng},
                               TextureCase{Reply::text(200, png(64, 64, 44)), kNeedSkinPng},
                               TextureCase{Reply::text(200, png(64, 64, 65537)), kSkinAnswerTooLarge}}) {
    halv_->serve("/textures/t.png", c.reply);
    halv_->answer_next("launcher/skin", json_reply(200, with_texture));
    EXPECT_EQ(failure_of(run_skin_command(context(), SkinAction::Get)), c.sentence) << c.reply.status;
  }
  // A 64x32 texture is shown even for the slim arm model.
  halv_->serve("/textures/t.png", Reply::text(200, png(64, 32)));
  halv_->answer_next("launcher/skin", json_reply(200, with_texture));
  auto view = run_skin_command(context(), SkinAction::Get);
  ASSERT_TRUE(view) << view.error();
  // An upload of this same pair, 64x32 with "slim", is refused, so the display rule is looser than
  // the upload rule.
  EXPECT_EQ(view->preview_data_url, "data:image/png;base64," + b64(png(64, 32)));
}

// Neither the skin endpoint (which carries the token) nor the texture fetch follows a redirect.
TEST_F(Skins, RedirectsAreNotFollowed) {
  const std::string elsewhere = halv_->base_url() + "elsewhere";
  halv_->answer_next("launcher/skin", Reply::redirect(307, elsewhere));
  ASSERT_FALSE(run_skin_command(context(), SkinAction::Get));
  halv_->answer_next("launcher/skin", Reply::redirect(308, elsewhere));
  ASSERT_FALSE(run_skin_upload(context(), b64(png(64, 64)), "classic"));
  halv_->answer_next("launcher/skin", Reply::redirect(307, elsewhere));
  ASSERT_FALSE(run_skin_command(context(), SkinAction::Reset));

  // A real upload gives the fake a texture for this account. The redirect has to be queued after
  // it, since the upload fetches the texture too and would use up the reply.
  ASSERT_TRUE(run_skin_upload(context(), b64(png(64, 64)), "slim"));
  // `answer_next` takes paths without the leading slash, hence `substr(1)`.
  halv_->answer_next(fixtures::FakeHalvId::texture_path(steve_.id).substr(1), Reply::redirect(302, elsewhere));
  ASSERT_FALSE(run_skin_command(context(), SkinAction::Get));
  EXPECT_TRUE(halv_->requests("/elsewhere").empty());
}
