#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "clipboard/og/og_fetcher.h"
#include "og_test_site.h"

namespace tandrell::og {
namespace {

using namespace std::chrono_literals;
using tandrell::testing::bytes_of;
using tandrell::testing::picture_of;
using tandrell::testing::png_picture;
using tandrell::testing::StderrLines;
using tandrell::testing::TestSite;
using Lines = std::vector<std::string>;

// A page with one og:image and one 180x180 icon link in its head, and the body after them, so
// tests can cut it at "<body>" and keep every tag.
const char* kArticle = R"(<html><head><title>t</title>
  <meta property="og:image" content="/og.png">
  <link rel="icon" sizes="180x180" href="/icon.png"></head><body>text</body></html>)";

// Uses the loopback fetch limit from the test support as the request timeout, so stalled or
// hanging requests fail fast instead of holding a test for the default time.
FetchOptions quick() {
  FetchOptions options;
  options.request_timeout = tandrell::testing::loopback_fetch_limit();
  return options;
}

// Calls every address public, so redirects and image links that lead to the second loopback site
// are not refused by the address guard.
FetchOptions loopback_is_public() {
  FetchOptions options = quick();
  options.is_public = [](const sockaddr*) { return true; };
  return options;
}

// Builds the expected "Downloaded image" line from the byte count of the picture the site serves.
std::string downloaded(const std::vector<uint8_t>& bytes) {
  return "[OG] Downloaded image: " + std::to_string(bytes.size()) + " bytes";
}

// Counts the decoded bytes of a base64 form, dropping a leading "icon:" (5 characters) first. The
// log reports this size, so the expected lines are built from the actual result rather than from a
// fixed number.
size_t encoded_size(const std::string& form) {
  return tandrell::testing::base64_decode(form.rfind("icon:", 0) == 0 ? form.substr(5) : form)
      .size();
}

// A 1200x630 og picture is scaled to 400x210 (both sides divided by 3) and stored as a JPEG
// preview, and the separate 180x180 icon link becomes the favicon in icon form.
TEST(FetchLinkPreview, PictureWithSeparateFavicon) {
  TestSite site;
  auto og = png_picture(1200, 630);
  site.page("/article", kArticle);
  site.file("/og.png", og);
  site.file("/icon.png", png_picture(180, 180));

  StderrLines err;
  auto preview = fetch_link_preview(site.url("/article"), quick());
  Lines lines = err.take();
  ASSERT_TRUE(preview);
  // A picture this large never takes the icon form; only the favicon does.
  ASSERT_NE(preview->thumbnail.rfind("icon:", 0), 0u);
  auto thumb = picture_of(preview->thumbnail);
  EXPECT_EQ(thumb.width, 400u);
  EXPECT_EQ(thumb.height, 210u);
  EXPECT_EQ(tandrell::testing::base64_decode(preview->thumbnail)[0], 0xFF);  // JPEG
  ASSERT_TRUE(preview->favicon);
  ASSERT_EQ(preview->favicon->rfind("icon:", 0), 0u);
  EXPECT_EQ(picture_of(*preview->favicon).width, 180u);

  // The page comes first, then the og picture, then the icon link, with no well-known probes
  // because the icon link worked.
  EXPECT_EQ(site.log(), (Lines{"GET /article", "GET /og.png", "GET /icon.png"}));
  EXPECT_EQ(lines, (Lines{"[OG] Found og:image", "[OG] Found OG image URL: " + site.url("/og.png"),
                          downloaded(og), "[OG] Image dimensions: 1200x630",
                          "[OG] Preview encoded: " +
                              std::to_string(encoded_size(preview->thumbnail)) + " bytes JPEG",
                          "[OG] Found favicon 180x180",
                          "[OG] Fetching separate favicon: " + site.url("/icon.png")}));

  auto requests = site.requests();
  EXPECT_EQ(requests[0].accept, "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(requests[0].accept_language, "en-US,en;q=0.9");
  for (const auto& r : requests) EXPECT_EQ(r.user_agent, kUserAgent);
  EXPECT_EQ(std::string(kUserAgent).size(), 117u);
  EXPECT_EQ(requests[1].accept, "*/*");
  EXPECT_EQ(requests[1].accept_language, "");
}

// A 200x200 og picture is small enough to keep its own size: it becomes the thumbnail in icon
// form, no favicon is set, and the linked icon is never requested.
TEST(FetchLinkPreview, SmallPictureIsTheIconWithoutFurtherRequests) {
  TestSite site;
  auto og = png_picture(200, 200);
  site.page("/article", kArticle);
  site.file("/og.png", og);
  site.file("/icon.png", png_picture(180, 180));

  StderrLines err;
  auto preview = fetch_link_preview(site.url("/article"), quick());
  Lines lines = err.take();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->thumbnail.rfind("icon:", 0), 0u);
  EXPECT_FALSE(preview->favicon);
  EXPECT_EQ(picture_of(preview->thumbnail).width, 200u);
  EXPECT_EQ(site.log(), (Lines{"GET /article", "GET /og.png"}));
  // The five lines are found og:image, the URL, downloaded, dimensions, and finally the
  // icon-encoded line that replaces the JPEG preview line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "[OG] Icon encoded: " + std::to_string(encoded_size(preview->thumbnail)) +
                          " bytes PNG (200x200)");
}

TEST(FetchLinkPreview, IconLinkFailuresAndWellKnownFavicon) {
  // The icon link answers 404: the well-known files are tried with GET.
  {
    TestSite site;
    site.page("/article", kArticle);
    site.file("/og.png", png_picture(1200, 630));
    site.status("/icon.png", 404);
    // The file holds PNG bytes under an image/x-icon type and still gives a 48-pixel favicon.
    site.file("/favicon.ico", png_picture(48, 48), "image/x-icon");
    StderrLines err;
    auto preview = fetch_link_preview(site.url("/article"), quick());
    Lines lines = err.take();
    ASSERT_TRUE(preview);
    ASSERT_TRUE(preview->favicon);
    EXPECT_EQ(picture_of(*preview->favicon).width, 48u);
    EXPECT_EQ(site.log(), (Lines{"GET /article", "GET /og.png", "GET /icon.png",
                                 "GET /apple-touch-icon.png", "GET /favicon.ico"}));
    EXPECT_EQ(lines.back(), "[OG] Found favicon via well-known /favicon.ico");
  }
  // Neither exists.
  {
    TestSite site;
    site.page("/article", kArticle);
    site.file("/og.png", png_picture(1200, 630));
    StderrLines err;
    auto preview = fetch_link_preview(site.url("/article"), quick());
    Lines lines = err.take();
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->favicon);
    // With no icon at all the preview still stands, and the last line names the article link.
    EXPECT_EQ(lines.back(), "[OG] No favicon found for " + site.url("/article"));
  }
  // The icon request fails (time limit): no favicon, no well-known file.
  {
    TestSite site;
    site.page("/article", kArticle);
    site.file("/og.png", png_picture(1200, 630));
    site.stall("/icon.png");
    StderrLines err;
    auto preview = fetch_link_preview(site.url("/article"), quick());
    Lines lines = err.take();
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->favicon);
    EXPECT_EQ(site.log(), (Lines{"GET /article", "GET /og.png", "GET /icon.png"}));
    // The failed icon request adds no line of its own, so the fetching line is the last one.
    EXPECT_EQ(lines.back(), "[OG] Fetching separate favicon: " + site.url("/icon.png"));
  }
}

// A 404 page gives no HTML to read, so the site root is probed with HEAD for the well-known icons:
// apple-touch-icon.png misses, favicon.ico answers and is then fetched with GET. The 64x64 icon
// becomes the thumbnail in icon form.
TEST(FetchLinkPreview, NotFoundPageProbesTheSiteRoot) {
  TestSite site;
  auto icon = png_picture(64, 64);
  site.status("/deep/missing", 404);
  site.file("/favicon.ico", icon, "image/x-icon");
  // The query and fragment check that the log strips them.
  std::string link = site.url("/deep/missing?x=1#frag");

  StderrLines err;
  auto preview = fetch_link_preview(link, quick());
  Lines lines = err.take();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->thumbnail.rfind("icon:", 0), 0u);
  EXPECT_FALSE(preview->favicon);
  EXPECT_EQ(site.log(), (Lines{"GET /deep/missing", "HEAD /apple-touch-icon.png",
                               "HEAD /favicon.ico", "GET /favicon.ico"}));
  // The log shows the link without its query and fragment.
  const std::string logged = site.url("/deep/missing");
  EXPECT_EQ(lines, (Lines{"[OG] HTTP 404 Not Found for " + logged,
                          "[OG] HTML parsing failed, trying well-known icon paths for " + logged,
                          "[OG] Found well-known /favicon.ico for 127.0.0.1", downloaded(icon),
                          "[OG] Image dimensions: 64x64",
                          "[OG] Icon encoded: " + std::to_string(encoded_size(preview->thumbnail)) +
                              " bytes PNG (64x64)"}));
}

TEST(FetchLinkPreview, NoUsableMetadataAndFailedProbes) {
  TestSite site;
  // An icon link without sizes and an og:image without content give nothing usable, so the
  // well-known fallback runs.
  site.page("/plain", R"(<link rel="icon" href="/no-sizes.png"><meta property="og:image">)");
  // HEAD succeeds but GET fails: the other path is not tried.
  site.server().Get("/apple-touch-icon.png",
                    [](const httplib::Request& req, httplib::Response& res) {
                      // A HEAD request gets 200 here and a GET gets 500, so the probe succeeds and
                      // the download fails.
                      res.status = req.method == "HEAD" ? 200 : 500;
                    });
  site.file("/favicon.ico", png_picture(32, 32));

  StderrLines err;
  EXPECT_FALSE(fetch_link_preview(site.url("/plain"), quick()));
  Lines lines = err.take();
  EXPECT_EQ(site.log(),
            (Lines{"GET /plain", "HEAD /apple-touch-icon.png", "GET /apple-touch-icon.png"}));
  EXPECT_EQ(
      lines,
      (Lines{
          "[OG] HTML parsing failed, trying well-known icon paths for " + site.url("/plain"),
          "[OG] Found well-known /apple-touch-icon.png for 127.0.0.1",
          "[OG] Image HTTP 500 Internal Server Error for " + site.url("/apple-touch-icon.png")}));

  // A site with no routes: both probes miss and the last line reports that no well-known icons
  // were found for the host.
  TestSite empty;
  StderrLines err2;
  EXPECT_FALSE(fetch_link_preview(empty.url("/"), quick()));
  EXPECT_EQ(err2.take().back(), "[OG] No well-known icons found for 127.0.0.1");
}

// Text that is no URL fails its request and still reaches the fallback, which writes no further
// line for it.
TEST(FetchLinkPreview, TextThatIsNoUrl) {
  StderrLines err;
  EXPECT_FALSE(fetch_link_preview("not a url", quick()));
  Lines lines = err.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[OG] HTTP request failed for not a url: ", 0), 0u);
  EXPECT_EQ(lines[1], "[OG] HTML parsing failed, trying well-known icon paths for not a url");
}

// a redirects /go to b's page, whose og:image is "/og.png". The image is resolved against the link
// on a, so a serves it and b sees only the page request. Two local hosts need the public
// classifier.
TEST(FetchLinkPreview, RelativeValuesResolveAgainstTheLinkNotTheRedirect) {
  TestSite a("127.0.0.1");
  TestSite b("127.0.0.2");
  a.redirect("/go", b.url("/article"));
  b.page("/article", R"(<meta property="og:image" content="/og.png">)");
  a.file("/og.png", png_picture(100, 100));
  auto preview = fetch_link_preview(a.url("/go"), loopback_is_public());
  ASSERT_TRUE(preview);
  EXPECT_EQ(a.log(), (Lines{"GET /go", "GET /og.png"}));
  EXPECT_EQ(b.log(), (Lines{"GET /article"}));
}

// An SVG downloads but does not decode, so there is no preview at all.
TEST(FetchLinkPreview, PicturesThatDoNotDecode) {
  TestSite site;
  auto svg = bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)");
  site.page("/article", R"(<meta property="og:image" content="/og.svg">)");
  site.file("/og.svg", svg, "image/svg+xml");
  StderrLines err;
  EXPECT_FALSE(fetch_link_preview(site.url("/article"), quick()));
  Lines lines = err.take();
  // The first two lines are found og:image and the image URL, so the download line is third.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], downloaded(svg));
  EXPECT_EQ(lines[3].rfind("[OG] Failed to decode image: ", 0), 0u);
}

// Three pages: /slow hangs until the timeout, /half sends part of a body and stops, and /big
// streams 100,000 bytes, more than the 65,536-byte cap, without any read error.
TEST(FetchLinkPreview, SlowAndOversizedPages) {
  TestSite site;
  site.hang("/slow");
  site.stall("/half", "<html><head>");
  std::string big(100'000, 'x');
  site.server().Get("/big", [big](const httplib::Request&, httplib::Response& res) {
    // Chunked: no length announced in advance.
    res.set_chunked_content_provider("text/html", [big](size_t, httplib::DataSink& sink) {
      sink.write(big.data(), big.size());
      sink.done();
      return true;
    });
  });
  FetchOptions options = quick();
  // The cap is 64 << 10 = 65,536 bytes.
  options.max_page_bytes = 64 << 10;

  StderrLines err;
  fetch_link_preview(site.url("/slow"), options);
  fetch_link_preview(site.url("/half"), options);
  fetch_link_preview(site.url("/big"), options);
  Lines lines = err.take();
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  SCOPED_TRACE(all);
  // Matches by prefix because error texts carry details after the given start.
  auto has_line = [&](const std::string& prefix) {
    for (const auto& l : lines) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(
      has_line("[OG] HTTP request failed for " + site.url("/slow") + ": Operation timed out"));
  EXPECT_TRUE(has_line("[OG] Failed to read response body for " + site.url("/half") + ": "));
  EXPECT_FALSE(has_line("[OG] Failed to read response body for " + site.url("/big")));
}

// The meta tags sit near the top: a page longer than the cap still gives its
// preview from the part that was read, with the rest left unread.
TEST(FetchLinkPreview, PageOverTheCapIsReadUpToTheCap) {
  // The page keeps kArticle's head and adds 300,000 filler bytes, far beyond the 65,536-byte cap.
  TestSite site;
  const std::string head = std::string(kArticle).substr(0, std::string(kArticle).find("<body>"));
  const std::string page = head + "<body>" + std::string(300'000, 'x') + "</body></html>";
  site.page("/long", page);
  site.file("/og.png", png_picture(1200, 630));
  site.file("/icon.png", png_picture(180, 180));
  FetchOptions options = quick();
  options.max_page_bytes = 64 << 10;

  StderrLines err;
  auto preview = fetch_link_preview(site.url("/long"), options);
  Lines lines = err.take();
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  ASSERT_TRUE(preview) << all;
  EXPECT_EQ(picture_of(preview->thumbnail).width, 400u);
  EXPECT_TRUE(preview->favicon) << all;
  // Stopping at the cap counts as a read and is not logged as a failure.
  EXPECT_EQ(all.find("Failed to read response body"), std::string::npos) << all;
}

TEST(FetchLinkPreview, AddressGuard) {
  TestSite link_site("127.0.0.1");
  TestSite other("127.0.0.2");
  link_site.page("/article",
                 "<meta property=\"og:image\" content=\"" + other.url("/og.png") + "\">");
  link_site.redirect("/go", other.url("/article"));
  other.page("/article", "<p>inside</p>");
  other.file("/og.png", png_picture(100, 100));

  // The link's own host may be local; other local hosts may not, on any hop.
  StderrLines err;
  EXPECT_FALSE(fetch_link_preview(link_site.url("/article"), quick()));
  EXPECT_FALSE(fetch_link_preview(link_site.url("/go"), quick()));
  Lines lines = err.take();
  EXPECT_TRUE(other.log().empty());
  // The refusal follows the found og:image and image URL lines, so it is third.
  EXPECT_EQ(lines[2], "[OG] Failed to fetch image " + other.url("/og.png") +
                          ": refused to connect to the non-public address 127.0.0.2 of 127.0.0.2");
  // The redirect refusal is searched for anywhere among the lines, since lines from the first call
  // come before it.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[OG] HTTP request failed for " + link_site.url("/go") +
                          ": refused to connect to the non-public address 127.0.0.2 of 127.0.0.2"),
            lines.end());

  // With a classifier that treats loopback as public both go through.
  EXPECT_TRUE(fetch_link_preview(link_site.url("/article"), loopback_is_public()));
  // Only the image is fetched from the other site; the article request stays on the link's own
  // host.
  EXPECT_EQ(other.log(), (Lines{"GET /og.png"}));
}

// /r1 redirects to /end and each /rN redirects to the relative "r(N-1)", so /r5 takes five hops
// (r5, r4, r3, r2, r1, then /end) and /r6 takes six, one over the limit. Redirects to ftp and file
// schemes are refused.
TEST(PreviewHttpClient, RedirectRules) {
  TestSite site;
  for (int i = 1; i <= 6; ++i) {
    // A relative target such as "r4" resolves against /r5 to /r4.
    site.redirect("/r" + std::to_string(i), i == 1 ? "/end" : "r" + std::to_string(i - 1));
  }
  site.page("/end", "done");
  site.redirect("/ftp", "ftp://127.0.0.1/x");
  site.redirect("/file", "file:///etc/passwd");
  auto client = PreviewHttpClient::create(site.url("/"), quick());
  ASSERT_TRUE(client);
  using M = PreviewHttpClient::Method;

  auto five = client->send(M::Get, site.url("/r5"), false, 1000);
  ASSERT_TRUE(five.ok()) << five.error();
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->body, "done");
  auto six = client->send(M::Get, site.url("/r6"), false, 1000);
  ASSERT_FALSE(six.ok());
  EXPECT_EQ(six.error(), "too many redirects (more than 5)");
  for (const char* path : {"/ftp", "/file"}) {
    auto r = client->send(M::Get, site.url(path), false, 1000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("URL scheme is not allowed: ", 0), 0u) << r.error();
  }
  // HEAD follows /r2 to /r1 to /end and stays HEAD on every hop, as the last log entry shows.
  auto head = client->send(M::Head, site.url("/r2"), false, 0);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(site.log().back(), "HEAD /end");
}

// At most 256 on both sides keeps the icon form at its own size, while 257 on either side makes a
// preview. Widths up to 400 stay as they are, even 300x5000. 401x401 becomes 400x400, 1000x333
// becomes 399x133, and 4000x1 ends as 1x1.
TEST(FetchImageBase64, FormsBySize) {
  TestSite site;
  struct Case {
    uint32_t w, h;
    bool icon;
    uint32_t out_w, out_h;
  };
  const Case cases[] = {{256, 256, true, 256, 256},  {257, 100, false, 257, 100},
                        {100, 257, false, 100, 257}, {300, 5000, false, 300, 5000},
                        {401, 401, false, 400, 400}, {1000, 333, false, 399, 133},
                        {4000, 1, false, 1, 1}};
  for (const auto& c : cases) {
    site.file("/p" + std::to_string(c.w) + "x" + std::to_string(c.h), png_picture(c.w, c.h));
  }
  // 16-bit pictures still make a JPEG preview.
  std::vector<uint8_t> samples(600 * 300 * 3 * 2, 0x7F);
  auto deep = images::make_picture(600, 300, images::PixelLayout::Rgb16, samples);
  site.file("/deep", images::encode_png(deep.value()).value());

  auto client = PreviewHttpClient::create(site.url("/"), quick());
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    auto url = site.url("/p" + std::to_string(c.w) + "x" + std::to_string(c.h));
    auto form = fetch_image_base64(*client, url);
    ASSERT_TRUE(form) << url;
    EXPECT_EQ(form->rfind("icon:", 0) == 0, c.icon) << url;
    auto picture = picture_of(*form);
    EXPECT_EQ(picture.width, c.out_w) << url;
    EXPECT_EQ(picture.height, c.out_h) << url;
  }
  auto deep_form = fetch_image_base64(*client, site.url("/deep"));
  ASSERT_TRUE(deep_form);
  EXPECT_EQ(picture_of(*deep_form).width, 400u);

  FetchOptions small = quick();
  // With a 1000-byte cap the 256x256 PNG is too large to read, and the failure is reported with
  // the cap.
  small.max_image_bytes = 1000;
  auto capped = PreviewHttpClient::create(site.url("/"), small);
  StderrLines err;
  EXPECT_FALSE(fetch_image_base64(*capped, site.url("/p256x256")));
  EXPECT_EQ(err.take(), (Lines{"[OG] Failed to read image bytes from " + site.url("/p256x256") +
                               ": response body is larger than 1000 bytes"}));
}

// encode_icon_base64 keeps 1024x1024 even though it is far over the 256 limit. Bytes that are no
// picture give no result and write no line.
TEST(EncodeIconBase64, KeepsTheSize) {
  auto icon = encode_icon_base64(png_picture(1024, 1024));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rfind("icon:", 0), 0u);
  auto picture = picture_of(*icon);
  EXPECT_EQ(picture.width, 1024u);
  EXPECT_EQ(picture.height, 1024u);
  StderrLines err;
  EXPECT_FALSE(encode_icon_base64(bytes_of("<html>not a picture</html>")));
  EXPECT_TRUE(err.take().empty());
}

}  // namespace
}  // namespace tandrell::og
