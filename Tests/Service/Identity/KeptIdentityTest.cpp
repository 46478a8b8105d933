// The provider's signing key and issued tokens kept in a folder: reused by the
// next provider on that folder, files private to the owner, and a damaged key
// or token file set aside with a warning rather than written over.
#include "Crypto/RsaKey.h"
#include "Identity/IdentityProvider.h"
#include "IdentityServer.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

namespace orvex::service::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

class KeptIdentity : public ::testing::Test {
 protected:
  std::unique_ptr<IdentityProvider> provider() {
    IdentityConfig config;
    config.issuer = kIssuer;
    config.keptIn = dir.path() / "identity";
    return std::make_unique<IdentityProvider>(config, std::vector<ServiceUser>{alice(), bob()}, clock);
  }
  // The client's refresh request, handed to the provider as the HTTP server would.
  static httplib::Response refresh(IdentityProvider& provider, const std::string& token) {
    httplib::Request request;
    request.method = "POST";
    request.path = "/oauth2/token";
    request.body = "grant_type=refresh_token&refresh_token=" + percentEncode(token);
    request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    request.headers.emplace("Authorization", basicAuthorization("orvex.macclient", "kqzmvw"));
    httplib::Response response;
    EXPECT_TRUE(provider.handle(request, response));
    return response;
  }
  fs::path file(const char* name) const { return dir.path() / "identity" / name; }
  // The names of the files set aside next to `name`, with their contents.
  std::map<std::string, std::string> brokenFiles(const char* name) const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path() / "identity")) {
      std::string entryName = entry.path().filename().string();
      if (entryName.starts_with(std::string(name) + ".broken-"))
        found[entryName] = entry.is_regular_file() ? orvex::test::readFile(entry.path()) : "";
    }
    return found;
  }
  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  orvex::test::TempDir dir;
  orvex::ManualClock clock;
};

TEST_F(KeptIdentity, TokensAndRevocationsOutliveTheProvider) {
  std::optional<TokenSet> kept, revoked;
  std::string jwks;
  {
    auto first = provider();
    kept = first->issueTokens("alice@orvex.example");
    revoked = first->issueTokens("bob@orvex.example");
    first->revokeTokensOf("bob@orvex.example");
    jwks = first->jwksJson();
  }
  auto second = provider();
  EXPECT_EQ(second->jwksJson(), jwks) << "same key and key id";
  auto claims = second->verifyAccessToken(kept->accessToken);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->subject, "alice@orvex.example");
  EXPECT_FALSE(second->verifyAccessToken(revoked->accessToken));
  EXPECT_EQ(modeOf(dir.path() / "identity"), 0700u);
  EXPECT_EQ(modeOf(file("signing-key.pem")), 0600u);
  EXPECT_EQ(modeOf(file("tokens.json")), 0600u);
}

TEST_F(KeptIdentity, AFolderMadeByOthersIsNarrowedToTheOwner) {
  fs::create_directories(dir.path() / "identity");
  fs::permissions(dir.path() / "identity", fs::perms::all);
  provider();
  EXPECT_EQ(modeOf(dir.path() / "identity"), 0700u);
}

TEST_F(KeptIdentity, RefreshTokensAndTheirRotationOutliveTheProvider) {
  std::string saved = provider()->issueTokens("alice@orvex.example")->refreshToken;
  std::string successor;
  {
    httplib::Response reply = refresh(*provider(), saved);
    ASSERT_EQ(reply.status, 200) << reply.body;
    successor = nlohmann::json::parse(reply.body)["refresh_token"];
  }
  auto third = provider();
  EXPECT_EQ(refresh(*third, saved).status, 400) << "spent before the restart";
  httplib::Response reply = refresh(*third, successor);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(third->verifyAccessToken(nlohmann::json::parse(reply.body)["access_token"].get<std::string>()));
}

TEST_F(KeptIdentity, ABrokenKeyIsSetAsideAndReplaced) {
  std::string oldToken;
  { oldToken = provider()->issueTokens("alice@orvex.example")->accessToken; }
  orvex::test::writeFile(file("signing-key.pem"), "-----BEGIN PRIVATE KEY-----\nnot a key\n");
  orvex::test::LogCapture log;
  auto second = provider();
  EXPECT_THAT(brokenFiles("signing-key.pem"),
              ::testing::ElementsAre(::testing::Pair(StartsWith("signing-key.pem.broken-"), HasSubstr("not a key"))));
  EXPECT_THAT(log.find(0, "Warning!"), HasSubstr("signing-key.pem is not an RSA private key; kept it as"));
  EXPECT_FALSE(second->verifyAccessToken(oldToken)) << "signed by the lost key";
  auto fresh = second->issueTokens("alice@orvex.example");
  EXPECT_TRUE(second->verifyAccessToken(fresh->accessToken));
  EXPECT_TRUE(provider()->verifyAccessToken(fresh->accessToken)) << "the new key was kept";
}

TEST_F(KeptIdentity, KeysThatAreNotRsaPrivateKeysAreRefused) {
  // An EC key parses as a private key but cannot sign RS256.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                         EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new(BIO_s_mem()), BIO_free_all);
  ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), ec.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data); // sets data: before the string reads it
  std::string ecPem(data, static_cast<std::size_t>(length));
  EXPECT_FALSE(RsaKey::fromPrivatePem(ecPem));
  EXPECT_FALSE(RsaKey::fromPrivatePem(""));
  EXPECT_FALSE(RsaKey::fromPrivatePem(RsaKey::generate().publicJwk().dump()));

  RsaKey key = RsaKey::generate();
  auto back = RsaKey::fromPrivatePem(key.privatePem());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->keyId(), key.keyId());
  EXPECT_TRUE(key.verifySha256("data", back->signSha256("data")));
}

TEST_F(KeptIdentity, AnUnreadableKeyIsSetAside) {
  // A folder in the key's place: it exists but cannot be read as a file.
  fs::create_directories(file("signing-key.pem"));
  orvex::test::LogCapture log;
  auto kept = provider();
  EXPECT_EQ(brokenFiles("signing-key.pem").size(), 1u);
  EXPECT_THAT(log.find(0, "Warning!"), HasSubstr("signing-key.pem cannot be read"));
  EXPECT_TRUE(kept->verifyAccessToken(kept->issueTokens("alice@orvex.example")->accessToken));
  EXPECT_TRUE(fs::is_regular_file(file("signing-key.pem")));
}

TEST_F(KeptIdentity, BrokenTokenRecordsAreSetAsideAndTheKeyKept) {
  std::string jwks = provider()->jwksJson();
  for (const char* broken : {"{\"NextFamily\": 1", R"({"NextFamily": 1, "AccessTokens": [{"Jti": 5}]})"}) {
    orvex::test::writeFile(file("tokens.json"), broken);
    orvex::test::LogCapture log;
    auto next = provider();
    EXPECT_EQ(next->jwksJson(), jwks);
    EXPECT_THAT(log.find(0, "Warning!"), HasSubstr("tokens.json")) << broken;
    EXPECT_FALSE(fs::exists(file("tokens.json"))) << broken;
    EXPECT_TRUE(next->verifyAccessToken(next->issueTokens("alice@orvex.example")->accessToken));
    EXPECT_TRUE(fs::exists(file("tokens.json"))) << "saved afresh";
    clock.advance(std::chrono::seconds(1)); // the next broken file gets a name of its own
  }
  EXPECT_EQ(brokenFiles("tokens.json").size(), 2u);
}

} // namespace
} // namespace orvex::service::test
