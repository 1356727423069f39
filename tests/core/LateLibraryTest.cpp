// A library loaded at the first call of one of its functions: PCRE2, which this program does not
// link, so that the test sees it mapped only by the first look-up.
#include "core/LateLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kLibrary = "libpcre2-8.so.0";
// pcre2_config_8(PCRE2_CONFIG_VERSION, buffer): the library's version text, its length with the
// terminating zero as the result.
using ConfigFunction = int (*)(unsigned int, void*);
constexpr unsigned int kConfigVersion = 11;

TEST(LateLibrary, MappedAtTheFirstLookUpAndItsFunctionsWork)
{
    Utils::CLateLibrary library(kLibrary);
    ASSERT_FALSE(library.IsLoaded()) << "the program must not link " << kLibrary;
    std::string error;
    auto config = reinterpret_cast<ConfigFunction>(library.Find("pcre2_config_8", &error));
    ASSERT_NE(config, nullptr) << error;
    EXPECT_TRUE(library.IsLoaded());
    char version[64] = {};
    const int length = config(kConfigVersion, version);
    ASSERT_GT(length, 1);
    EXPECT_EQ(std::string(version).size() + 1, static_cast<size_t>(length));
    EXPECT_EQ(std::string(version).substr(0, 3), "10.");

    // A function the library lacks: null, the library still usable and the miss said by name.
    EXPECT_EQ(library.Find("pcre2_no_such_function", &error), nullptr);
    EXPECT_NE(error.find("cannot use pcre2_no_such_function of libpcre2-8.so.0"), std::string::npos) << error;
    EXPECT_EQ(library.Find("pcre2_config_8"), reinterpret_cast<void*>(config));
}

TEST(LateLibrary, AMissingLibraryGivesNullAndSaysWhyOnEveryCall)
{
    Utils::CLateLibrary library("liborsavel-absent.so.0");
    for (int call = 0; call < 2; ++call) {
        std::string error;
        EXPECT_EQ(library.Find("anything", &error), nullptr);
        EXPECT_EQ(error.rfind("cannot load liborsavel-absent.so.0: ", 0), 0u) << error;
        EXPECT_NE(error.find("liborsavel-absent.so.0: cannot open shared object file"), std::string::npos) << error;
    }
    EXPECT_EQ(library.Find("anything"), nullptr);
    EXPECT_FALSE(library.IsLoaded());
}

// Threads that all make the first call at once load the library once and find the same function.
TEST(LateLibrary, FirstCallsFromManyThreadsAtOnceFindTheSameFunction)
{
    Utils::CLateLibrary library(kLibrary);
    std::vector<void*> found(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&library, &found, i] { found[i] = library.Find("pcre2_config_8"); });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(found[0], nullptr);
    for (void* each : found)
        EXPECT_EQ(each, found[0]);
}

} // namespace
