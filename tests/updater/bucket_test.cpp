#include "test_support.h"

#include "updater/rollout_bucket.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using updater::load_or_create_update_bucket;
using updater::parse_update_bucket;
using updater_test::read_file;
using updater_test::write_file;

struct BucketCase {
    const char* content;
    std::optional<std::uint64_t> expected;
};

TEST(UpdateBucket, ParsesOnlyPlainUnsignedDecimals)
{
    const BucketCase cases[] = {
        {"42", 42},
        {"+42", 42},
        {"  42  ", 42},
        {"42\n", 42},
        {"\t42\r\n", 42},
        {"\xc2\xa0" "42\xe2\x80\x83", 42},  // no-break space and em space are white space too
        {"007", 7},
        {"0", 0},
        {"250", 250},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"4 2", std::nullopt},
        {"abc", std::nullopt},
        {"42a", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++42", std::nullopt},
        {"+ 42", std::nullopt},
        {"\xef\xbc\x94\xef\xbc\x92", std::nullopt},  // full-width digits
        {"\xff" "42", std::nullopt},                  // not UTF-8
    };
    for (const BucketCase& c : cases) {
        EXPECT_EQ(parse_update_bucket(QByteArray(c.content)), c.expected) << "content: [" << c.content << "]";
    }
}

TEST(UpdateBucket, FirstStartCreatesFolderAndFileWithOneOrTwoDigits)
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("roaming/kg.velmor.desktop"));

    const std::uint64_t bucket = load_or_create_update_bucket(folder);

    EXPECT_LT(bucket, 100u);
    const QByteArray written = read_file(QDir(folder).filePath(QStringLiteral("update-bucket")));
    EXPECT_EQ(written, QByteArray::number(static_cast<qulonglong>(bucket)));
    EXPECT_GE(written.size(), 1);
    EXPECT_LE(written.size(), 2);
}

TEST(UpdateBucket, AcceptedFileIsUsedAndLeftUnchanged)
{
    for (const char* content : {"+42", " 42 ", "42\n", "250"}) {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("update-bucket"));
        write_file(path, content);

        const std::uint64_t bucket = load_or_create_update_bucket(folder.path());

        EXPECT_EQ(bucket, QByteArray(content).trimmed().replace('+', "").toULongLong()) << content;
        EXPECT_EQ(read_file(path), QByteArray(content)) << content;
    }
}

TEST(UpdateBucket, RejectedFileIsReplacedByAFreshDraw)
{
    for (const char* content : {"-1", "4 2", "letters", "", "+"}) {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("update-bucket"));
        write_file(path, content);

        const std::uint64_t bucket = load_or_create_update_bucket(folder.path());

        EXPECT_LT(bucket, 100u) << content;
        EXPECT_EQ(read_file(path), QByteArray::number(static_cast<qulonglong>(bucket))) << content;
    }
}

TEST(UpdateBucket, UnwritableFolderStillGivesABucket)
{
    QTemporaryDir scratch;
    // A plain file where the folder should be: neither the folder nor the file can be made.
    const QString blocked = scratch.filePath(QStringLiteral("not-a-folder"));
    write_file(blocked, "x");

    EXPECT_LT(load_or_create_update_bucket(blocked), 100u);
    EXPECT_EQ(read_file(blocked), QByteArray("x"));
}

}  // namespace
