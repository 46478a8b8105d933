// The internet probe against real loopback sockets, the reachability answers
// built on it, and the choice of the probe's target.
#include "Network/OVInternetProbe.h"
#include "Network/OVNetworkStatus.h"
#include "Network/ProbeTarget.h"

#include "Support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace orvex {
namespace {

using ::testing::HasSubstr;

// A TCP port on 127.0.0.1 that refuses connections until listen() is called.
class LoopbackPort {
 public:
  LoopbackPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  ~LoopbackPort() { close(fd_); }

  void listen() { EXPECT_EQ(::listen(fd_, 8), 0); }
  ProbeTarget target() const { return ProbeTarget{"127.0.0.1", port_}; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

XdgEnvironment environment(std::map<std::string, std::string> variables) {
  XdgEnvironment env;
  env.variable = [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end())
      return std::nullopt;
    return found->second;
  };
  return env;
}

TEST(InternetProbeTest, FollowsAPortFromClosedToOpen) {
  test::LogCapture log;
  ManualClock clock;
  LoopbackPort port;
  OVInternetProbe probe(port.target(), clock);
  probe.waitForProbes();
  EXPECT_FALSE(probe.reachable());
  EXPECT_THAT(log.find(0, "Internet probe: 127.0.0.1:"), HasSubstr("Warning! Internet probe: 127.0.0.1:"));

  port.listen();
  EXPECT_FALSE(probe.reachable()) << "callers get the cached answer until the next probe";
  clock.advance(std::chrono::seconds(10));
  probe.waitForProbes(); // the queue notices the advance
  probe.waitForProbes(); // and has run the probe that released
  EXPECT_TRUE(probe.reachable());
  EXPECT_NE(log.find(0, "is reachable"), "");
}

TEST(NetworkStatusTest, TheSwitchOverridesTheProbeAndDomainsAreNotProbed) {
  ManualClock clock;
  LoopbackPort closed; // never listens: the probe says unreachable
  OVNetworkStatus status(std::make_unique<OVInternetProbe>(closed.target(), clock));
  status.internetProbe().waitForProbes();
  EXPECT_FALSE(status.internetReachable());
  EXPECT_TRUE(status.domainReachable("example.com")) << "any present domain, even without network";
  EXPECT_FALSE(status.domainReachable(std::nullopt));
  EXPECT_FALSE(status.domainReachable(""));

  LoopbackPort open;
  open.listen();
  OVNetworkStatus online(std::make_unique<OVInternetProbe>(open.target(), clock));
  online.internetProbe().waitForProbes();
  EXPECT_TRUE(online.internetReachable());
  online.setDisableInternetConnection(true);
  EXPECT_FALSE(online.internetReachable());
  EXPECT_FALSE(online.domainReachable("example.com"));
  online.setDisableInternetConnection(false);
  EXPECT_TRUE(online.internetReachable());

  EXPECT_EQ(online.lastUploadSpeed(), 0.0);
  EXPECT_EQ(online.lastDownloadSpeed(), 0.0);
  online.setLastDownloadSpeed(1.5e6);
  EXPECT_EQ(online.lastDownloadSpeed(), 1.5e6);
}

TEST(ProbeTargetTest, ConnectToThenProxyThenTheHostItself) {
  Deployment deployment;
  deployment.probeHost = "www.orvex.example";
  deployment.probePort = 443;
  EXPECT_EQ(probeTargetFor(deployment, environment({})), (ProbeTarget{"www.orvex.example", 443}));

  auto proxied = environment({{"https_proxy", "http://user:secret@proxy.corp:3128/"}});
  EXPECT_EQ(probeTargetFor(deployment, proxied), (ProbeTarget{"proxy.corp", 3128}));
  auto exempt = environment({{"HTTPS_PROXY", "proxy.corp:3128"}, {"NO_PROXY", "localhost, .orvex.example"}});
  EXPECT_EQ(probeTargetFor(deployment, exempt), (ProbeTarget{"www.orvex.example", 443}));

  deployment.connectTo = {"other.example:443:10.0.0.1:1", "www.orvex.example:443:127.0.0.1:8443"};
  EXPECT_EQ(probeTargetFor(deployment, proxied), (ProbeTarget{"127.0.0.1", 8443}));
  deployment.connectTo = {"::[::1]:9000"};
  EXPECT_EQ(probeTargetFor(deployment, environment({})), (ProbeTarget{"::1", 9000}));
}

TEST(ProbeTargetTest, ProxyAddressesAndNoProxyLists) {
  EXPECT_EQ(parseProxyAddress("proxy:8080"), (ProbeTarget{"proxy", 8080}));
  EXPECT_EQ(parseProxyAddress("socks5h://proxy"), (ProbeTarget{"proxy", 1080}));
  EXPECT_EQ(parseProxyAddress("http://[fd00::1]:3128"), (ProbeTarget{"fd00::1", 3128}));
  EXPECT_EQ(parseProxyAddress("proxy:0"), std::nullopt);
  EXPECT_EQ(parseProxyAddress("proxy:http"), std::nullopt);

  EXPECT_TRUE(noProxyCovers("a.com, orvex.example", "www.orvex.example"));
  EXPECT_TRUE(noProxyCovers(".orvex.example", "ORVEX.example"));
  EXPECT_FALSE(noProxyCovers("vex.example", "www.orvex.example"));
}

} // namespace
} // namespace orvex
