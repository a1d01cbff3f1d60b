// The payment-page flow in the real application: the payment hosts are fixed https names, so this
// test runs in a mount namespace of its own where /etc/hosts maps them to loopback and the system
// CA bundle also trusts a CA made for the test.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "../updates/support.h"
#include "app_driver.h"
#include "desktop_stand_ins.h"
#include "http_server.h"
#include "lib/shared.h"

namespace tidewell {
namespace {

using namespace testing;
namespace fs = std::filesystem;
namespace ts = updates::test_support;

constexpr const char* CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

// Binds `file` over `target` in this thread's private mount namespace (and in every process it
// starts from now on).
bool bind_over(const fs::path& file, const char* target) {
  return mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

TEST(PaymentFlowTest, AnyPageStaysWhileAPaymentPageIsShownUntilTheNextCommittedLoad) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  use_private_user_dirs();
  RecordingHandler handler;
  ts::TempDir dir;
  const auto ca = ts::make_test_ca(dir.path, "DNS:checkout.stripe.com,DNS:billing.stripe.com");
  ts::write_text(dir.path / "hosts",
                 "127.0.0.1 localhost checkout.stripe.com billing.stripe.com\n::1 localhost\n");
  ts::write_text(dir.path / "ca-bundle.crt", ts::read_text(CA_BUNDLE) + "\n" + ca.ca_text);
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_TRUE(bind_over(dir.path / "hosts", "/etc/hosts"));
  ASSERT_TRUE(bind_over(dir.path / "ca-bundle.crt", CA_BUNDLE));

  fs::create_directories(dir.path / "root");
  ts::write_text(dir.path / "root" / "pay.html", "<!DOCTYPE html><title>Checkout</title><p>pay");
  ts::TestServer payment(ca, dir.path / "root", dir.path / "payment.log");
  const std::string port = std::to_string(payment.port());
  const std::string checkout = "https://checkout.stripe.com:" + port + "/pay.html";
  const std::string billing = "https://billing.stripe.com:" + port + "/pay.html";
  const std::string plain_checkout = "http://checkout.stripe.com:" + port + "/pay.html";

  LoopbackServer site, bank, later;
  site.route("/manager", "<!DOCTYPE html><title>Manager</title><p>manager");
  bank.route("/confirm", "<!DOCTYPE html><title>Bank</title><p>confirm");
  later.route("/page", "<!DOCTYPE html><p>later");

  bool flag_on_checkout = false, flag_after_bank = true, bank_stays = false, later_leaves = false,
       billing_stays = false, plain_leaves = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    auto shared = app.state().try_get<Shared>();
    auto& view = app.get_window("main")->webview();
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));

    view.navigate(checkout);
    ASSERT_TRUE(wait_for_page(app, checkout)) << "the test CA and host names are in place";
    flag_on_checkout = shared->on_payment_page.load();

    // A third origin, reached from the payment page, stays in the window...
    view.navigate(bank.url("/confirm"));
    bank_stays = wait_for_page(app, bank.url("/confirm"));
    // ...and its committed load ends the payment page: the next address leaves again.
    flag_after_bank = shared->on_payment_page.load();
    view.navigate(later.url("/page"));
    later_leaves = handler.wait_for(later.url("/page")) && wait_for_page(app, bank.url("/confirm"));

    view.navigate(billing);
    billing_stays = wait_for_page(app, billing);
    view.navigate(site.url("/manager"));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    view.navigate(plain_checkout);
    plain_leaves = handler.wait_for(plain_checkout);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(flag_on_checkout);
  EXPECT_TRUE(bank_stays);
  EXPECT_FALSE(flag_after_bank);
  EXPECT_TRUE(later_leaves);
  EXPECT_EQ(later.requests(), std::vector<std::string>{});
  EXPECT_TRUE(billing_stays);
  EXPECT_TRUE(plain_leaves) << "a payment host over plain http is not a payment page";
}

}  // namespace
}  // namespace tidewell
