// An update host whose answers' headers never end, over HTTP/2 or HTTP/1.1.
// The updater's own body limits do not count headers, and Qt's HTTP stack
// takes headers of any length: the updater reads its answers itself, over
// HTTP/1.1 only, with limits on the headers too.

#include "e2e_fixture.h"

#include "updater/update_cycle.h"

#include <QSslCertificate>
#include <QSslConfiguration>

namespace {

using updater::check_and_prompt;
using updater::CycleEnd;
using updater::UpdateLoopState;
using updater_test::HeaderFloodServer;
using updater_test::UpdateE2E;

// The process's resident size in KiB ("VmRSS" or its peak since the last reset, "VmHWM").
qint64 memory_kib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':')) {
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

void reset_peak_memory()
{
    QFile clear_refs(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clear_refs.open(QIODevice::WriteOnly));
    clear_refs.write("5");
}

// The flooding host's certificate is trusted here, as a genuine update host's
// would be, so the flood reaches the program's HTTP stack.
class HeaderFlood : public UpdateE2E {
protected:
    void SetUp() override
    {
        UpdateE2E::SetUp();
        saved_tls_ = QSslConfiguration::defaultConfiguration();
        QSslConfiguration tls = saved_tls_;
        tls.addCaCertificates(QSslCertificate::fromData(flood_.trusted_certificate()));
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    void TearDown() override
    {
        QSslConfiguration::setDefaultConfiguration(saved_tls_);
        UpdateE2E::TearDown();
    }

    HeaderFloodServer flood_;
    QSslConfiguration saved_tls_;
};

TEST_F(HeaderFlood, CheckAndDownloadFailWithinTheirLimitsAndBoundedMemory)
{
    const QString signature =
        publish_package(QStringLiteral("pkg"), installer_package(scratch_.filePath("x")), QStringLiteral("0.2.0"));
    struct Case {
        const char* name;
        QString endpoint;
        QByteArray manifest;  // for the plain server's /latest.json
        const char* expected;
    };
    const Case cases[] = {
        {"manifest host floods", flood_.url(QStringLiteral("/latest.json")), {},
         "/latest.json failed: the answer's headers are longer than 65536 bytes\n"},
        {"package host floods", server_.url(QStringLiteral("/latest.json")),
         manifest(QStringLiteral("0.2.0"), flood_.url(QStringLiteral("/pkg")), signature),
         "/pkg failed: the answer's headers are longer than 65536 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.put(QStringLiteral("latest.json"), c.manifest);
        recorder_->stderr_lines.clear();
        updater::UpdateCheckSettings cycle_settings = settings();
        cycle_settings.endpoints = {c.endpoint};
        UpdateLoopState state{0, {}};
        const qint64 resident_before = memory_kib("VmRSS");
        reset_peak_memory();

        EXPECT_EQ(check_and_prompt(state, cycle_settings), CycleEnd::failed);

        EXPECT_LT(memory_kib("VmHWM") - resident_before, 32 * 1024);
        ASSERT_EQ(recorder_->stderr_lines.size(), 1);
        const QByteArray line = recorder_->stderr_lines[0];
        EXPECT_TRUE(line.startsWith("updater: the request for " + flood_.url({}).toUtf8()) && line.endsWith(c.expected))
            << line.toStdString();
        EXPECT_TRUE(recorder_->questions.empty());
        EXPECT_TRUE(installer_files().isEmpty());
    }
    // HTTP/2 is never offered, so its header handling is never reached.
    EXPECT_EQ(flood_.protocols().join(u' ').toStdString(), "http/1.1 http/1.1");
}

}  // namespace
