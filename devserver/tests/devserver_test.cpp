#include <gtest/gtest.h>

#include "server_process.hpp"

using namespace devserver_test;

TEST(Smoke, SignsIn) {
  ServerProcess server({"--step-ms", "20"});
  Api api(server.port());
  EXPECT_FALSE(api.sign_in().empty());
}
