// The check and the download against a real HTTPS server on the loopback interface, and the
// round trip from tools/publish-update to an archive the application accepts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support.h"
#include "updates/updater.h"

namespace tidewell::updates {
namespace {

using namespace test_support;

// One loopback HTTPS server, one signing key and one folder of served files are built once and
// shared by the Exchange tests. A test turns settings into an updater, checks a manifest for a
// release descriptor, often swaps that descriptor's URL for a misbehaving one, and compares the
// download result. The members depend on their order: the folder comes first because the
// certificate, key and paths are made from it, and the server comes last so that it is destroyed
// before them. The settings test needs no server, and the round trip publishes a further release
// into the same served folder.
struct World {
  TempDir dir;
  TestCa ca = make_test_ca(dir.path);
  SigningKey key = make_signing_key(dir.path, "maker");
  fs::path root = dir.path / "www";
  fs::path log = dir.path / "requests.log";
  std::unique_ptr<TestServer> server;
};

class Exchange : public ::testing::Test {
 protected:
  // The order matters: w_ must exist before any helper is called, the archive must be written
  // before it is signed, and the server must be running before the manifest is composed, because
  // url() asks the server for the address.
  static void SetUpTestSuite() {
    w_ = std::make_unique<World>();
    fs::create_directories(w_->root);
    write_text(w_->root / "not-json", "<html>no update here</html>");
    std::vector<std::uint8_t> archive(200000);
    // The byte pattern repeats every 251 bytes, so byte 250 is 250 and byte 251 is 0 again. As 251
    // is prime, blocks of a power of two never line up with it, and a lost or swapped block shows
    // in the comparison.
    for (std::size_t i = 0; i < archive.size(); ++i)
      archive[i] = static_cast<std::uint8_t>(i % 251);
    write_bytes(w_->root / "tidewell-0.2.0.tar.gz", archive);
    w_->server = std::make_unique<TestServer>(w_->ca, w_->root, w_->log);
    const auto signature =
        sign_file(w_->key, w_->root / "tidewell-0.2.0.tar.gz", "version:0.2.0", false);
    // Two details are probed here. The version carries a "v" that the descriptor must not have,
    // and the less specific "linux-x86_64" entry points at a wrong address, so picking it over
    // "linux-x86_64-app" makes the tests fail.
    write_text(w_->root / "latest.json",
               R"({"version": "v0.2.0", "pub_date": "2026-12-16T10:00:00Z", "platforms": {
                    "linux-x86_64-app": {"url": ")" +
                   url("/tidewell-0.2.0.tar.gz") + R"(", "signature": ")" + signature + R"("},
                    "linux-x86_64": {"url": "https://127.0.0.1:1/wrong", "signature": "x"}}})");
  }
  // Destroys the World at the end of the suite, server first, instead of leaving it to static
  // destruction at exit.
  static void TearDownTestSuite() { w_.reset(); }

  static std::string url(const std::string& path) { return w_->server->url(path); }

  static UpdaterSettings settings(std::vector<std::string> endpoints) {
    UpdaterSettings s;
    s.endpoints = std::move(endpoints);
    s.public_key = w_->key.public_key;
    s.current_version = "0.1.0";
    // Fixed rather than taken from the build, so that it matches the "linux-x86_64-app" key in the
    // manifest on whatever machine the tests run.
    s.target = {"linux", "x86_64", "app"};
    s.http.extra_ca_pem = w_->ca.ca_text;
    // Keeps the cases with a stalled transfer or a silent server short; they have to wait until
    // this time runs out.
    s.http.stall_time = std::chrono::seconds(1);
    return s;
  }
  // Throws when the settings are refused, because gtest's ASSERT macros cannot be used in a
  // function that returns a value. The exception fails the calling test and carries the message.
  static Updater updater(std::vector<std::string> endpoints) {
    auto u = make_updater(settings(std::move(endpoints)));
    if (!u) throw std::runtime_error(u.error().message);
    return *u;
  }
  static UpdateDescriptor descriptor_for(const std::string& path) {
    auto d = *check(updater({url("/latest.json")}));
    d->download_url = url(path);
    return *d;
  }
  // Returns the whole log, with the requests of earlier tests in the same process, since the
  // server and its log are shared by the suite.
  static std::string requests() { return read_text(w_->log); }

  static std::unique_ptr<World> w_;
};
std::unique_ptr<World> Exchange::w_;

TEST_F(Exchange, CheckFindsTheRelease) {
  const auto result = check(updater({url("/latest.json")}));
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->version, "0.2.0");
  EXPECT_EQ((*result)->download_url, url("/tidewell-0.2.0.tar.gz"));
  EXPECT_EQ((*result)->platform_key, "linux-x86_64-app");
  // Exact equality also proves that one check makes one request. It holds while no earlier test in
  // the process has used the server, so a new test that sends requests belongs below this one.
  EXPECT_EQ(requests(), "/latest.json\tapplication/json\tTidewell/0.1.0\n");
}

TEST_F(Exchange, CheckAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::optional<ErrorKind> error;  // none: a descriptor unless `no_update`
    bool no_update = false;
  };
  // Declared before the table because a case asks it for its URL, and it has to stay alive while
  // the loop runs.
  const SilentListener silent;
  // Refusals and connection errors move on to the next endpoint, but a body that is not JSON ends
  // the search even though a good endpoint follows. When all fail, a connection error outranks a
  // status: unreachable then 404 gives Network, while 404 then 403 gives NoManifest.
  const Case cases[] = {
      {"204 is no update", {url("/status/204")}, {}, true},
      {"404, then the next endpoint", {url("/status/404"), url("/latest.json")}, {}},
      {"500, then the next endpoint", {url("/status/500"), url("/latest.json")}, {}},
      {"unreachable, then the next endpoint", {"https://127.0.0.1:1/", url("/latest.json")}, {}},
      {"redirect to the manifest", {url("/redirect?to=" + url("/latest.json"))}, {}},
      {"every endpoint refuses", {url("/status/404"), url("/status/403")}, ErrorKind::NoManifest},
      {"the last connection error is reported",
       {"https://127.0.0.1:1/", url("/status/404")},
       ErrorKind::Network},
      {"body that is not JSON",
       {url("/not-json"), url("/latest.json")},
       ErrorKind::InvalidManifest},
      {"endless body", {url("/endless")}, ErrorKind::TooLarge},
      {"server that never answers", {silent.url("/latest.json")}, ErrorKind::Network},
      {"redirect to plain http",
       {url("/redirect?to=http://127.0.0.1:1/latest.json")},
       ErrorKind::Network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = check(updater(c.endpoints));
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.error) << result.error().message;
    } else {
      ASSERT_TRUE(result) << result.error().message;
      // Success has two forms: a descriptor, or an empty optional when there is no update, as for
      // status 204.
      EXPECT_EQ(result->has_value(), !c.no_update);
    }
  }
}

TEST_F(Exchange, CertificatesAreVerified) {
  auto s = settings({url("/latest.json")});
  s.http.extra_ca_pem.clear();  // our test CA is not in the system store
  auto result = check(*make_updater(s));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Network);

  // A certificate from the trusted CA but for another host name.
  TempDir other;
  // The certificate names elsewhere.test, but the client connects to the address in the server's
  // URL. With this CA trusted below, the host name is the one thing left to refuse.
  const auto ca = make_test_ca(other.path, "DNS:elsewhere.test");
  TestServer server(ca, w_->root, other.path / "log");
  s.endpoints = {server.url("/latest.json")};
  s.http.extra_ca_pem = ca.ca_text;
  result = check(*make_updater(s));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Network) << result.error().message;
}

TEST_F(Exchange, DownloadReturnsVerifiedBytes) {
  const auto u = updater({url("/latest.json")});
  // The first star unwraps the expected, the second the optional inside it, so the check must have
  // found a release.
  const auto update = **check(u);
  const auto bytes = download(u, update);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, read_bytes(w_->root / "tidewell-0.2.0.tar.gz"));
  EXPECT_TRUE(verify_archive(u, update, *bytes));
  // Searches the log instead of comparing all of it, since other requests are in there too.
  EXPECT_NE(requests().find("/tidewell-0.2.0.tar.gz\tapplication/octet-stream\tTidewell/0.1.0\n"),
            std::string::npos);

  // A body delimited by the end of the connection, without Content-Length.
  auto unframed = update;
  unframed.download_url = url("/unframed/tidewell-0.2.0.tar.gz");
  const auto same = download(u, unframed);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(*same, *bytes);
  // A Content-Length that is not a number leaves the framing unknown (RFC 9112, section 6.3):
  // the response is discarded.
  unframed.download_url = url("/bad-length/tidewell-0.2.0.tar.gz");
  const auto bad = download(u, unframed);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Network);
}

TEST_F(Exchange, DownloadFailures) {
  struct Case {
    const char* name;
    std::string url;
    ErrorKind error;
    // Cases that name no cap use the normal one. The served archive has 200000 bytes, so a cap of
    // 100000 is exceeded by its announced length, while the endless body has to be cut off at 1 <<
    // 20, or 1048576, bytes.
    std::size_t max_archive = MAX_ARCHIVE_BYTES;
  };
  const Case cases[] = {
      {"404", url("/status/404"), ErrorKind::HttpStatus},
      {"truncated body", url("/truncated"), ErrorKind::Network},
      {"stalled transfer", url("/stall"), ErrorKind::Network},
      {"endless body", url("/endless"), ErrorKind::TooLarge, 1 << 20},
      {"announced length beyond the cap", url("/tidewell-0.2.0.tar.gz"), ErrorKind::TooLarge,
       100000},
      {"bytes the signature does not match", url("/not-json"), ErrorKind::BadSignature},
      {"plain http", "http://127.0.0.1:1/tidewell-0.2.0.tar.gz", ErrorKind::InvalidUrl},
      {"not a URL", "tidewell-0.2.0.tar.gz", ErrorKind::InvalidUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = settings({url("/latest.json")});
    s.http.max_archive_bytes = c.max_archive;
    const auto u = *make_updater(s);
    // The descriptor comes from the real manifest and only its URL is replaced. The signature
    // still belongs to the real archive, which is why fetching /not-json completes and then ends
    // in BadSignature.
    auto update = **check(u);
    update.download_url = c.url;
    const auto result = download(u, update);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.error) << result.error().message;
  }
}

TEST(Updater, RefusesBadSettings) {
  TempDir dir;
  const auto key = make_signing_key(dir.path, "k");
  auto make = [&](std::vector<std::string> endpoints, std::string public_key, std::string version) {
    UpdaterSettings s;
    s.endpoints = std::move(endpoints);
    s.public_key = std::move(public_key);
    s.current_version = std::move(version);
    return make_updater(std::move(s));
  };
  const std::string endpoint = "https://tidewell.test/desktop/latest.json";
  // The baseline must be accepted first; otherwise the refusals below could come from something
  // the cases have in common.
  ASSERT_TRUE(make({endpoint}, key.public_key, "0.1.0"));
  EXPECT_EQ(user_agent(*make({endpoint}, key.public_key, "0.1.0")), "Tidewell/0.1.0");
  // Each entry spoils one thing in the baseline. One bad endpoint spoils a list that also has a
  // good one, a key of blanks counts as missing, and the current version may not have the "v" that
  // a manifest's version may have.
  for (const auto& bad :
       {make({}, key.public_key, "0.1.0"),
        make({"http://tidewell.test/desktop/latest.json"}, key.public_key, "0.1.0"),
        make({endpoint, "not a url"}, key.public_key, "0.1.0"), make({endpoint}, "", "0.1.0"),
        make({endpoint}, "   ", "0.1.0"), make({endpoint}, key.public_key, "v0.1.0")}) {
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::InvalidSettings);
  }
}

TEST_F(Exchange, PublishedUpdateRoundTrip) {
  TempDir work;
  const auto app = work.path / "Tidewell";
  fs::create_directories(app / "bin");
  write_text(app / "bin" / "tidewell", "#!/bin/sh\necho 0.3.0\n");
  write_text(app / "README", "Tidewell 0.3.0\n");
  // The mark file makes this an installed application to the script; the folder without it is
  // refused further down.
  write_text(app / ".tidewell-app", "com.tidewell.desktop\n");
  // Lies inside the served root, so whatever the script writes here can be fetched at once under
  // /r/.
  const auto out = w_->root / "r";
  const std::string archive_url = url("/r/tidewell-0.3.0.tar.gz");
  const std::string publish = std::string("TIDEWELL_UPDATE_VERIFY=") + TIDEWELL_UPDATE_VERIFY +
                              " " + quote(TIDEWELL_PUBLISH_UPDATE);
  // The version is passed as "v0.3.0", yet the archive name and the manifest's version are
  // expected without the "v".
  ASSERT_TRUE(run(publish + " pack " + quote(app) + " v0.3.0 " + quote(archive_url) + " " +
                  quote(w_->key.secret_file) + " " + quote(out) + " >/dev/null"));

  // The script asks the verifier for the platform keys, so this side uses the build's own target.
  auto s = settings({url("/r/latest.json")});
  s.target = build_target();
  const auto u = *make_updater(s);
  // Refused before anything is written: no file name in the URL, a version that is not one, a
  // folder that is not an installed application.
  const auto unmarked = work.path / "unmarked";
  fs::create_directories(unmarked);
  for (const auto& [folder, version, archive] :
       {std::tuple{app, "v0.3.0", std::string("https://tidewell.test/")},
        std::tuple{app, "0.3", archive_url}, std::tuple{unmarked, "0.3.0", archive_url}}) {
    EXPECT_FALSE(run(publish + " pack " + quote(folder) + " " + version + " " + quote(archive) +
                     " " + quote(w_->key.secret_file) + " " + quote(work.path / "refused") +
                     " 2>/dev/null"));
  }
  // The three refused calls share this output folder, so its absence shows that none of them got
  // as far as creating it.
  EXPECT_FALSE(fs::exists(work.path / "refused"));
  const auto update = check(u);
  ASSERT_TRUE(update && *update) << (update ? "no update" : update.error().message);
  EXPECT_EQ((*update)->version, "0.3.0");
  EXPECT_EQ((*update)->download_url, archive_url);
  EXPECT_EQ((*update)->platform_key, platform_keys(build_target())[0]);
  const auto bytes = download(u, **update);
  ASSERT_TRUE(bytes) << bytes.error().message;

  // One top-level folder holding the application.
  const auto listing = work.path / "listing";
  ASSERT_TRUE(run("tar -tzf " + quote(out / "tidewell-0.3.0.tar.gz") + " > " + quote(listing)));
  // The comparison covers the order as well as the names: entries are sorted by byte value, so the
  // dot file comes before README and capitals before "bin/".
  EXPECT_EQ(read_text(listing),
            "Tidewell/\nTidewell/.tidewell-app\nTidewell/README\nTidewell/bin/\n"
            "Tidewell/bin/tidewell\n");

  // The real minisign accepts the same signature.
  EXPECT_TRUE(run("minisign -Vq -p " + quote(w_->key.public_file) + " -m " +
                  quote(out / "tidewell-0.3.0.tar.gz")));

  // The verify mode: 0 when it verifies, 1 with a reason when it does not.
  const auto verify = [&](const fs::path& archive, const std::string& version) {
    const auto err = work.path / "stderr";
    const int status =
        std::system((publish + " verify " + quote(archive) + " " + quote((*update)->signature) +
                     " " + quote(w_->key.public_key) + " " + version + " 2>" + quote(err))
                        .c_str());
    // std::system returns a wait status, not the exit code, so the code has to be extracted. The
    // redirection empties the file on each call, so the text belongs to this run alone.
    return std::pair{WEXITSTATUS(status), read_text(err)};
  };
  EXPECT_EQ(verify(out / "tidewell-0.3.0.tar.gz", "0.3.0"), std::pair(0, std::string()));
  // Archive, signature and key are all still valid; only the expected version differs from the one
  // that was signed. The reason quotes the signed "v0.3.0", although asking for "0.3.0" was
  // accepted just before.
  auto [code, reason] = verify(out / "tidewell-0.3.0.tar.gz", "0.3.1");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(reason, "archive is signed for version v0.3.0, not 0.3.1\n");
  // A different file, a folder and a missing path must each end in exactly one line of
  // explanation, not a longer error dump.
  for (const auto& not_the_archive : {w_->root / "not-json", work.path, work.path / "missing"}) {
    std::tie(code, reason) = verify(not_the_archive, "0.3.0");
    EXPECT_EQ(code, 1) << not_the_archive;
    EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
  }
}

}  // namespace
}  // namespace tidewell::updates
