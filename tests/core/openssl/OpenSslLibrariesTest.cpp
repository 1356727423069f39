// OpenSSL reached through the core's forwarders, in a program that does not link OpenSSL itself:
// its libraries are mapped only once the core calls one of their functions, every listed function
// is found in the library the list names, and the forwarders pass arguments, callbacks and results
// through unchanged.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/safestack.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>

#include "core/security/OpenSslLibraries.h"

using SecurityUtils::eOpenSslLibCrypto;
using SecurityUtils::eOpenSslLibSsl;

namespace {

int g_Freed = 0;
void CountFree(void* item)
{
    ++g_Freed;
    delete static_cast<int*>(item);
}

} // namespace

// Its own suite, so that it runs in a process of its own before anything has loaded the libraries.
TEST(OpenSslLoading, LibrariesAreMappedAtTheFirstCallOfTheirs)
{
    EXPECT_FALSE(SecurityUtils::IsOpenSslLibraryLoaded(eOpenSslLibCrypto));
    EXPECT_FALSE(SecurityUtils::IsOpenSslLibraryLoaded(eOpenSslLibSsl));

    unsigned char text[16] = {0};
    EXPECT_EQ(EVP_EncodeBlock(text, reinterpret_cast<const unsigned char*>("abc"), 3), 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "YWJj");
    EXPECT_TRUE(SecurityUtils::IsOpenSslLibraryLoaded(eOpenSslLibCrypto));
    EXPECT_FALSE(SecurityUtils::IsOpenSslLibraryLoaded(eOpenSslLibSsl));

    EXPECT_NE(TLS_method(), nullptr);
    EXPECT_TRUE(SecurityUtils::IsOpenSslLibraryLoaded(eOpenSslLibSsl));
}

TEST(OpenSslForwarders, EveryListedFunctionIsInTheLibraryTheListNames)
{
    int count = 0;
    const SecurityUtils::SOpenSslFunction* functions = SecurityUtils::OpenSslFunctions(count);
    ASSERT_GT(count, 100);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(functions[i].name);
        EXPECT_NE(SecurityUtils::FindOpenSslFunction(functions[i].library, functions[i].name), nullptr);
        // A function of the TLS library is not one of the crypto library's, which the TLS library
        // also reaches: listed under the wrong one, it would load the TLS library for nothing.
        if (functions[i].library == eOpenSslLibSsl) {
            EXPECT_EQ(SecurityUtils::FindOpenSslFunction(eOpenSslLibCrypto, functions[i].name), nullptr);
        }
    }
}

TEST(OpenSslForwarders, ArgumentsCallbacksAndResultsPassThrough)
{
    OPENSSL_STACK* stack = OPENSSL_sk_new_null();
    ASSERT_NE(stack, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OPENSSL_sk_push(stack, new int(10 + i)), i + 1);
    EXPECT_EQ(OPENSSL_sk_num(stack), 3);
    EXPECT_EQ(*static_cast<int*>(OPENSSL_sk_value(stack, 2)), 12);
    g_Freed = 0;
    OPENSSL_sk_pop_free(stack, &CountFree);
    EXPECT_EQ(g_Freed, 3);

    const std::string original = "the forwarders pass every byte";
    unsigned char encoded[64] = {0};
    const int length = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(original.data()),
                                       static_cast<int>(original.size()));
    unsigned char decoded[64] = {0};
    ASSERT_GE(EVP_DecodeBlock(decoded, encoded, length), static_cast<int>(original.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded), original.size()), original);

    SSL_CTX* context = SSL_CTX_new(TLS_method());
    ASSERT_NE(context, nullptr);
    SSL_CTX_set_verify_depth(context, 4);
    SSL* connection = SSL_new(context);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(SSL_get_verify_result(connection), X509_V_OK);
    SSL_free(connection);
    SSL_CTX_free(context);
}

TEST(OpenSslForwardersDeathTest, AMissingFunctionEndsTheProcessWithItsName)
{
    EXPECT_EQ(SecurityUtils::FindOpenSslFunction(eOpenSslLibCrypto, "NoSuchOpenSslFunction"), nullptr);
    EXPECT_DEATH(SecurityUtils::RequireOpenSslFunction(eOpenSslLibCrypto, "NoSuchOpenSslFunction"),
                 "cannot use NoSuchOpenSslFunction of libcrypto\\.so\\.");
}
