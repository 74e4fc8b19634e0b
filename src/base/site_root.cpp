/*
 * Puts the test folder, when one is in force, before an absolute path by plain concatenation,
 * adding no separator.
 */
#include "base/site_root.h"

#include <cstdlib>

const char* Site_testroot()
{
#ifdef TERVAK_TEST_SITE_ROOT
    const char* root = std::getenv("TERVAK_TEST_SITE_ROOT");
    if (root != nullptr && root[0] != '\0')
        return root;
#endif
    return nullptr;
}

std::string Site_path(const std::string& absolute)
{
    const char* root = Site_testroot();
    return root != nullptr ? std::string(root) + absolute : absolute;
}
