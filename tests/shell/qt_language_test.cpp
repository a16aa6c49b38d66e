/*
 * Checks which Qt translation catalogues are chosen for a page language, and in which order.
 */
#include <gtest/gtest.h>

#include "native/qt_language.h"

using velmor::qt_catalogue_languages;

struct CatalogueCase {
    const char* page_language;
    QStringList languages;
};

class QtCatalogueTest : public testing::TestWithParam<CatalogueCase> {};

TEST_P(QtCatalogueTest, FollowsThePageWithRussianAsTheFallback) {
    // Joined with commas, so the order counts as well as the content.
    EXPECT_EQ(qt_catalogue_languages(GetParam().page_language).join(','), GetParam().languages.join(','))
        << GetParam().page_language;
}

// English needs no catalogue, since Qt's source texts are English. Region and case are ignored,
// but "ru/../../x" is not read as "ru".
INSTANTIATE_TEST_SUITE_P(
    Cases, QtCatalogueTest,
    testing::Values(CatalogueCase{"en", {}}, CatalogueCase{"en-GB", {}}, CatalogueCase{"ru", {"ru"}},
                    CatalogueCase{"RU", {"ru"}}, CatalogueCase{"ky", {"ky", "ru"}},
                    CatalogueCase{"ky-KG", {"ky", "ru"}}, CatalogueCase{"uk", {"uk", "ru"}},
                    // What the page shows for anything else is Kyrgyz; nothing else becomes a file name.
                    CatalogueCase{"", {"ky", "ru"}}, CatalogueCase{"../../etc/x", {"ky", "ru"}},
                    CatalogueCase{"ru/../../x", {"ky", "ru"}}));
