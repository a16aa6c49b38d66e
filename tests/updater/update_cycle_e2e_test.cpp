// One update cycle against the local update server, with real HTTP, real
// signatures from the signing script and a real installer start.

#include "e2e_fixture.h"

#include "updater/update_cycle.h"

#include <QFileInfo>

namespace {

using updater::check_and_prompt;
using updater::CycleEnd;
using updater::UpdateLoopState;
using updater_test::UpdateE2E;

// Drives the accepting path from end to end: the manifest is fetched first, then the package, then
// the question is asked, and only a yes writes the installer, starts it and asks the program to
// exit.
TEST_F(UpdateE2E, SignedNewerReleaseIsOfferedAndInstalledOnAcceptance)
{
    // Only the started installer creates this file, so its presence and content prove that the
    // package really ran and show which arguments it received.
    const QString marker = scratch_.filePath(QStringLiteral("installer-ran"));
    const QByteArray package = installer_package(marker);
    const QString signature = publish_package(QStringLiteral("velmor-0.2.0"), package, QStringLiteral("0.2.0"));
    // The notes carry spaces and a line break at both ends on purpose. The expected question below
    // holds them trimmed, set off by blank lines.
    server_.put(QStringLiteral("latest.json"),
                manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/velmor-0.2.0")), signature,
                         {{QStringLiteral("notes"), QStringLiteral("  Быстрее звонки  \n")}}));
    recorder_->answers = {true};
    // The first member is the rollout bucket and the second the declined version, which starts
    // empty. Bucket 5 is within reach here because the manifest names no rollout.
    UpdateLoopState state{5, {}};

    EXPECT_EQ(check_and_prompt(state, settings()), CycleEnd::process_exiting);

    // An ASSERT, because the next check indexes the first question and must not run on an empty
    // list.
    ASSERT_EQ(recorder_->questions.size(), 1u);
    EXPECT_EQ(recorder_->questions[0].text,
              QStringLiteral("Доступна Velmor 0.2.0.\n\nБыстрее звонки\n\nПерезапустить и обновить сейчас?"));
    // The exact list fixes both the order and the count: one manifest request, one package
    // request, and no repeated download after the user accepts.
    EXPECT_EQ(server_.requests(), QStringList({QStringLiteral("/latest.json"), QStringLiteral("/velmor-0.2.0")}));
    EXPECT_EQ(recorder_->exits, 1);
    EXPECT_TRUE(recorder_->stderr_lines.isEmpty()) << recorder_->stderr_lines.join().toStdString();

    // The installer is the downloaded package, private to the user, started in passive mode.
    const QStringList files = installer_files();
    // Exactly one file may appear in the install folder. The name is taken from the listing
    // because the test doesn't know it beforehand.
    ASSERT_EQ(files.size(), 1);
    const QString installer = install_dir_.filePath(files[0]);
    EXPECT_EQ(updater_test::read_file(installer), package);
    // Masks out the owner's bits and requires the three named ones to be clear, so group and
    // others can't read the file and others can't execute it.
    EXPECT_EQ(QFileInfo(installer).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    // The installer is a process of its own and may write the marker after the cycle has returned,
    // hence the wait. The content shows that --passive was passed.
    EXPECT_EQ(wait_for_file(marker), QByteArray("--passive\n"));
}

// Runs two cycles on one state object. The first stores the declined version in it, and the second
// reads it back, so a fresh state in between would bring the question up again.
TEST_F(UpdateE2E, PostponedReleaseIsNotWrittenAndNotOfferedAgainInThisRun)
{
    // A manifest without platforms carries the package at its top level.
    const QString signature =
        publish_package(QStringLiteral("pkg"), installer_package(scratch_.filePath("x")), QStringLiteral("0.2.0"));
    // There are no notes in this manifest, so the question takes its one-line form, without the
    // blank lines around a notes block.
    server_.put(QStringLiteral("latest.json"),
                QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("0.2.0")},
                                          {QStringLiteral("url"), server_.url(QStringLiteral("/pkg"))},
                                          {QStringLiteral("signature"), signature}})
                    .toJson());
    recorder_->answers = {false};
    UpdateLoopState state{5, {}};

    EXPECT_EQ(check_and_prompt(state, settings()), CycleEnd::declined);
    // This is the only memory of the refusal that the test passes on: the next call with the same
    // state compares the offered version with it.
    EXPECT_EQ(state.declined_version, QStringLiteral("0.2.0"));
    ASSERT_EQ(recorder_->questions.size(), 1u);
    EXPECT_EQ(recorder_->questions[0].text, QStringLiteral("Доступна Velmor 0.2.0. Перезапустить и обновить сейчас?"));

    // The next cycle ends at the gate: no download, no question.
    EXPECT_EQ(check_and_prompt(state, settings()), CycleEnd::quiet);
    // The log covers both cycles. The first asks for the manifest and the package, the second only
    // for the manifest, so the refusal takes effect before the download.
    EXPECT_EQ(server_.requests(),
              QStringList({QStringLiteral("/latest.json"), QStringLiteral("/pkg"), QStringLiteral("/latest.json")}));
    EXPECT_EQ(recorder_->questions.size(), 1u);
    EXPECT_EQ(recorder_->exits, 0);
    EXPECT_TRUE(installer_files().isEmpty());
    EXPECT_TRUE(recorder_->stderr_lines.isEmpty());
}

// Walks the gate that stands before the download. A release passes only if its version is newer
// than the running 0.1.3 and the bucket lies below the rollout percentage.
TEST_F(UpdateE2E, ReleasesOutsideTheRolloutOrNotNewerEndQuietlyWithoutDownload)
{
    const QString signature =
        publish_package(QStringLiteral("pkg"), installer_package(scratch_.filePath("x")), QStringLiteral("0.2.0"));
    const QString url = server_.url(QStringLiteral("/pkg"));
    struct Case {
        const char* name;
        QByteArray manifest;
        UpdateLoopState state;
        // Drives all three expectations in the loop: the cycle's end, the number of questions and
        // whether the package was requested.
        bool offered;
    };
    // The rollout comparison is strict: with rollout 30, bucket 29 is offered the release and
    // bucket 30 is not. A rollout that isn't a whole number is ignored instead of being rounded or
    // parsed: bucket 50 gets the release despite "30", and bucket 99 despite 30.5. Bucket 250
    // stays out even when the manifest has no rollout at all.
    const Case cases[] = {
        {"same version", manifest(QStringLiteral("0.1.3"), url, signature), {0, {}}, false},
        {"older version", manifest(QStringLiteral("0.1.2"), url, signature), {0, {}}, false},
        {"pre-release of the running version", manifest(QStringLiteral("0.1.3-rc.1"), url, signature), {0, {}}, false},
        {"rollout 0", manifest(QStringLiteral("0.2.0"), url, signature, {{QStringLiteral("rollout"), 0}}), {0, {}}, false},
        {"bucket 30, rollout 30", manifest(QStringLiteral("0.2.0"), url, signature, {{QStringLiteral("rollout"), 30}}),
         {30, {}}, false},
        {"bucket 250", manifest(QStringLiteral("0.2.0"), url, signature), {250, {}}, false},
        {"bucket 29, rollout 30", manifest(QStringLiteral("0.2.0"), url, signature, {{QStringLiteral("rollout"), 30}}),
         {29, {}}, true},
        {"rollout as a string counts as everybody",
         manifest(QStringLiteral("0.2.0"), url, signature, {{QStringLiteral("rollout"), QStringLiteral("30")}}),
         {50, {}}, true},
        {"rollout with a fraction counts as everybody",
         manifest(QStringLiteral("0.2.0"), url, signature, {{QStringLiteral("rollout"), 30.5}}), {99, {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.put(QStringLiteral("latest.json"), c.manifest);
        // Clears the server's request log so that the check for /pkg sees this case alone.
        // Otherwise the download of one offered case would also satisfy the check in the next.
        QFile::remove(server_.file_path(QStringLiteral("requests.log")));
        recorder_->questions.clear();
        // The cases are const, while the cycle writes the declined version into its state, so each
        // run works on a copy.
        UpdateLoopState state = c.state;

        // No answer is scripted in this test, and an offered release then ends as declined, so
        // nothing is installed.
        EXPECT_EQ(check_and_prompt(state, settings()), c.offered ? CycleEnd::declined : CycleEnd::quiet);
        EXPECT_EQ(recorder_->questions.size(), c.offered ? 1u : 0u);
        EXPECT_EQ(server_.requests().contains(QStringLiteral("/pkg")), c.offered);
    }
    // The lines are not cleared between cases, so this one check after the loop covers them all:
    // being filtered out is not reported as an error.
    EXPECT_TRUE(recorder_->stderr_lines.isEmpty()) << recorder_->stderr_lines.join().toStdString();
}

TEST_F(UpdateE2E, RedirectsAreFollowedAndChunkedAnswersRead)
{
    // The padding takes the body past 5000 bytes, so that the chunked answer has more to put
    // together than a short script.
    const QByteArray package = installer_package(scratch_.filePath(QStringLiteral("x"))) + QByteArray(5000, '#') + '\n';
    const QString signature = publish_package(QStringLiteral("pkg"), package, QStringLiteral("0.2.0"));
    // Both the manifest and the package go through a redirect to a chunked answer. The last part
    // of the path stays pkg throughout, which matters because the signature also names the file.
    server_.put(QStringLiteral("latest.json"),
                manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/redirect/chunked/pkg")), signature));
    updater::UpdateCheckSettings cycle_settings = settings();
    cycle_settings.endpoints = {server_.url(QStringLiteral("/redirect/chunked/latest.json"))};
    UpdateLoopState state{0, {}};

    // The package's signature verifies only over every byte of it, in order.
    EXPECT_EQ(check_and_prompt(state, cycle_settings), CycleEnd::declined);
    EXPECT_EQ(recorder_->questions.size(), 1u);
    // Each fetch leaves two entries, the redirecting address and its target, and the manifest's
    // pair is complete before the package's begins.
    EXPECT_EQ(server_.requests(),
              QStringList({QStringLiteral("/redirect/chunked/latest.json"), QStringLiteral("/chunked/latest.json"),
                           QStringLiteral("/redirect/chunked/pkg"), QStringLiteral("/chunked/pkg")}));
    EXPECT_TRUE(recorder_->stderr_lines.isEmpty()) << recorder_->stderr_lines.join().toStdString();
}

// The manifest is not signed: whoever answers for the update host could point a
// high version at any package ever signed. Only the version in the signature counts.
TEST_F(UpdateE2E, OldSignedReleaseOfferedAsANewerVersionIsNeverInstalled)
{
    const QString marker = scratch_.filePath(QStringLiteral("installer-ran"));
    // The signature is genuine and fits the package, so neither a wrong key nor changed content
    // can be what stops this cycle.
    const QString signature = publish_package(QStringLiteral("velmor-0.1.0"), installer_package(marker),
                                              QStringLiteral("0.1.0"));
    // Version 9.9.9 passes the newer-than-running gate, so the package is downloaded and the
    // mismatch with the signed 0.1.0 can come to light.
    server_.put(QStringLiteral("latest.json"),
                manifest(QStringLiteral("9.9.9"), server_.url(QStringLiteral("/velmor-0.1.0")), signature));
    // A yes is kept ready, so if the question were asked after all, the old package would go on to
    // be installed and the checks below would fail.
    recorder_->answers = {true};
    UpdateLoopState state{0, {}};

    EXPECT_EQ(check_and_prompt(state, settings()), CycleEnd::failed);

    EXPECT_EQ(recorder_->stderr_lines,
              QList<QByteArray>{"updater: the package is signed as version 0.1.0, not as the offered 9.9.9\n"});
    EXPECT_TRUE(recorder_->questions.empty());
    EXPECT_EQ(recorder_->exits, 0);
    EXPECT_TRUE(installer_files().isEmpty());
    EXPECT_FALSE(QFile::exists(marker));
}

// Pins the limit as inclusive: a package of max_package_bytes passes, and the same package fails
// once the limit is one byte lower.
TEST_F(UpdateE2E, PackageOfExactlyTheSizeLimitIsTakenAndOneByteMoreIsNot)
{
    const QByteArray package = installer_package(scratch_.filePath(QStringLiteral("x")));
    const QString signature = publish_package(QStringLiteral("pkg"), package, QStringLiteral("0.2.0"));
    server_.put(QStringLiteral("latest.json"),
                manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/pkg")), signature));
    updater::UpdateCheckSettings cycle_settings = settings();

    cycle_settings.max_package_bytes = package.size();
    UpdateLoopState state{0, {}};
    EXPECT_EQ(check_and_prompt(state, cycle_settings), CycleEnd::declined);

    cycle_settings.max_package_bytes = package.size() - 1;
    // The first cycle left 0.2.0 as declined in the state. Without this reset the second cycle
    // would end quietly at the gate and never reach the size check.
    state = UpdateLoopState{0, {}};
    EXPECT_EQ(check_and_prompt(state, cycle_settings), CycleEnd::failed);
    ASSERT_EQ(recorder_->stderr_lines.size(), 1);
    // Only the end of the line is compared, because the server's address comes before it.
    EXPECT_TRUE(recorder_->stderr_lines[0].endsWith(
        QByteArray("/pkg is larger than ") + QByteArray::number(package.size() - 1) + " bytes\n"))
        << recorder_->stderr_lines[0].toStdString();
    // The one question belongs to the first cycle. The second failed before it could ask.
    EXPECT_EQ(recorder_->questions.size(), 1u);
    EXPECT_TRUE(installer_files().isEmpty());
}

// Each case breaks one thing in the manifest, the signature or the transfer, and must end as
// failed with a single line on stderr, no question, no remembered version and no installer file.
TEST_F(UpdateE2E, EachBadInputEndsTheCycleWithOneLineAndNothingOffered)
{
    const QByteArray package = installer_package(scratch_.filePath(QStringLiteral("x")));
    // Valid for the file pkg as version 0.2.0. The transfer cases reuse it, so that the signature
    // is not what they fail on.
    const QString good_signature = publish_package(QStringLiteral("pkg"), package, QStringLiteral("0.2.0"));
    // Same key and version, but one more line of content, so this signature cannot verify over the
    // bytes served as /pkg.
    const QString other_content_signature = publish_package(QStringLiteral("other"), package + "# other\n", QStringLiteral("0.2.0"));
    const auto other_key = updater_test::make_signing_key();
    server_.put(QStringLiteral("foreign"), package);
    // A correct signature over the same bytes, made with a key the updater is not set up with. It
    // must be reported as another key, not as damaged content.
    const QString foreign_signature = updater_test::sign_file(*other_key, server_.file_path(QStringLiteral("foreign")), QStringLiteral("0.2.0"));
    const QString url = server_.url(QStringLiteral("/pkg"));
    const QString target = updater::default_update_target();
    // Genuinely signed, but for another system, and under another file name.
    server_.put(QStringLiteral("for-another-system"), package);
    const QString other_target_signature =
        updater_test::sign_file(*key_, server_.file_path(QStringLiteral("for-another-system")), QStringLiteral("0.2.0"),
                                {QStringLiteral("--target"), QStringLiteral("windows-aarch64")});
    // The same bytes under a second name. Paired with the signature made for pkg, the content
    // verifies and only the signed file name differs.
    server_.put(QStringLiteral("renamed"), package);
    // Signed by the minisign tool with its own kind of trusted comment: no version in it.
    server_.put(QStringLiteral("unversioned"), package);
    // Signs with the program's own key but sets the trusted comment by hand, so the signature
    // itself is good and only the version is absent from it. The result lands beside the file as
    // unversioned.minisig.
    updater_test::run_program(QStringLiteral(VELMOR_TEST_MINISIGN),
                              {QStringLiteral("-S"), QStringLiteral("-s"), key_->secret_key_path(), QStringLiteral("-m"),
                               server_.file_path(QStringLiteral("unversioned")), QStringLiteral("-t"),
                               QStringLiteral("timestamp:1796000000\tfile:unversioned")});
    // The manifest carries the whole signature file as base64 text, so the tool's output has to be
    // encoded before it can be used there.
    const QString unversioned_signature = QString::fromLatin1(
        updater_test::read_file(server_.file_path(QStringLiteral("unversioned.minisig"))).toBase64());

    struct Case {
        const char* name;
        QByteArray manifest;
        QString endpoint_path;  // where the manifest is asked for
        const char* expected;   // start of the message after "updater: "
        // For messages with an address in the middle: expected covers the text before the server's
        // port, contains the part after it.
        const char* contains = "";
    };
    const QString manifest_path = QStringLiteral("/latest.json");
    // The size limits are met in two ways, by a body that doesn't end and by an announced length
    // of 1 TiB. Both must stop at 1048576 bytes (1024 * 1024) for a package and at 65536 (64 *
    // 1024) for a manifest. In those manifest cases the manifest member stays empty, because the
    // endpoint path alone decides the answer.
    const Case cases[] = {
        {"not JSON", "{\"version\": ", manifest_path, "the release manifest is not valid JSON"},
        {"not an object", "[1, 2]", manifest_path, "the release manifest is not a JSON object"},
        {"no version", R"({"url": "http://127.0.0.1/x", "signature": "x"})", manifest_path,
         "the release manifest has no version"},
        {"version is a number", R"({"version": 2})", manifest_path, "the release manifest has no version"},
        {"invalid version", R"({"version": "1.2"})", manifest_path,
         "the release manifest's version is not a semantic version: 1.2"},
        {"no platform entry",
         QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("0.2.0")},
                                   {QStringLiteral("platforms"),
                                    QJsonObject{{QStringLiteral("plan9-mips"),
                                                 QJsonObject{{QStringLiteral("url"), url},
                                                             {QStringLiteral("signature"), good_signature}}}}}})
             .toJson(),
         manifest_path, "the release manifest has no entry for"},
        {"no top-level package", R"({"version": "0.2.0"})", manifest_path,
         "the release manifest has no url and signature at its top level"},
        {"package url on the local disk", manifest(QStringLiteral("0.2.0"), QStringLiteral("file:///etc/passwd"), good_signature),
         manifest_path, "the release manifest's package url is not an http(s) address"},
        {"signature of other content", manifest(QStringLiteral("0.2.0"), url, other_content_signature), manifest_path,
         "the package signature does not verify"},
        {"signature with another key id",
         manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/foreign")), foreign_signature), manifest_path,
         "the package was signed with another key"},
        {"signature not base64", manifest(QStringLiteral("0.2.0"), url, QStringLiteral("@@@")), manifest_path,
         "the package signature is not base64 text"},
        {"package signed as another newer version", manifest(QStringLiteral("0.3.0"), url, good_signature),
         manifest_path, "the package is signed as version 0.2.0, not as the offered 0.3.0"},
        {"package signed for another system",
         manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/for-another-system")), other_target_signature),
         manifest_path, "the package is signed for windows-aarch64, not for "},
        {"package signed under another file name",
         manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/renamed")), good_signature), manifest_path,
         "the package is signed as the file pkg, not as renamed"},
        {"signature naming no version",
         manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/unversioned")), unversioned_signature),
         manifest_path, "the package's signature names no version"},
        {"endless package", manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/endless/pkg")), good_signature),
         manifest_path, "the answer from http://127.0.0.1", "/endless/pkg is larger than 1048576 bytes"},
        {"package announcing 1 TiB",
         manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/huge/pkg")), good_signature), manifest_path,
         "the answer from http://127.0.0.1", "/huge/pkg is larger than 1048576 bytes"},
        {"endless manifest", {}, QStringLiteral("/endless/latest.json"), "the answer from http://127.0.0.1",
         "/endless/latest.json is larger than 65536 bytes"},
        {"manifest announcing 1 TiB", {}, QStringLiteral("/huge/latest.json"), "the answer from http://127.0.0.1",
         "/huge/latest.json is larger than 65536 bytes"},
        {"truncated download",
         manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/truncated/pkg")), good_signature),
         manifest_path, "the request for http://127.0.0.1", "failed"},
        {"package answers 404", manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/missing")), good_signature),
         manifest_path, "Download request failed with status: 404"},
        {"package hangs", manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/hang/pkg")), good_signature),
         manifest_path, "the request for http://127.0.0.1", "timed out"},
        {"manifest answers 404", {}, QStringLiteral("/nothing-here.json"), "Check request failed with status: 404"},
        {"manifest hangs", {}, QStringLiteral("/hang/latest.json"), "the request for http://127.0.0.1", "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.put(QStringLiteral("latest.json"), c.manifest);
        // Each case must add exactly one line, so those of the case before have to go first.
        recorder_->stderr_lines.clear();
        updater::UpdateCheckSettings cycle_settings = settings();
        cycle_settings.endpoints = {server_.url(c.endpoint_path)};
        // A fresh state for each case, so that nothing carried over can end the cycle before the
        // fault under test is reached.
        UpdateLoopState state{0, {}};

        EXPECT_EQ(check_and_prompt(state, cycle_settings), CycleEnd::failed);

        ASSERT_EQ(recorder_->stderr_lines.size(), 1);
        const QByteArray line = recorder_->stderr_lines[0];
        EXPECT_TRUE(line.startsWith(QByteArray("updater: ") + c.expected)) << line.toStdString();
        EXPECT_TRUE(line.contains(c.contains)) << line.toStdString();
        // A line break at the end and only one in total: the message stays on a single line even
        // when it quotes text from the manifest.
        EXPECT_TRUE(line.endsWith('\n') && line.count('\n') == 1) << line.toStdString();
        // Questions are not cleared in this loop, so the list must stay empty across all cases so
        // far.
        EXPECT_TRUE(recorder_->questions.empty());
        // A failure is not a refusal: the version is not remembered, so a later cycle can still
        // offer it once the release is in order.
        EXPECT_TRUE(state.declined_version.isEmpty());
        EXPECT_TRUE(installer_files().isEmpty());
    }
}

TEST_F(UpdateE2E, FailedQuestionIsReportedAndNothingIsRemembered)
{
    const QString signature =
        publish_package(QStringLiteral("pkg"), installer_package(scratch_.filePath("x")), QStringLiteral("0.2.0"));
    server_.put(QStringLiteral("latest.json"),
                manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/pkg")), signature));
    updater::UpdateCheckSettings cycle_settings = settings();
    // Replaces the recorder's answer with a callback that throws. The cycle has to catch this and
    // turn it into an ordinary failed end.
    cycle_settings.ask_restart = [](const updater::UpdateQuestion&) -> bool {
        throw std::runtime_error("the dialog could not be shown");
    };
    UpdateLoopState state{0, {}};

    EXPECT_EQ(check_and_prompt(state, cycle_settings), CycleEnd::failed);

    // The line is fixed text; the exception's own message does not appear in it.
    EXPECT_EQ(recorder_->stderr_lines,
              QList<QByteArray>{"updater: the update question failed\n"});
    EXPECT_TRUE(state.declined_version.isEmpty());
    EXPECT_TRUE(installer_files().isEmpty());
}

// Covers failures after the user has said yes: the program must not exit unless the installer has
// really started, and the written package must not stay behind.
TEST_F(UpdateE2E, InstallerThatCannotStartKeepsTheProgramRunning)
{
    struct Case {
        const char* name;
        QByteArray package;
        const char* expected;
    };
    // The two cases fail at different steps. The first is refused because its content is not an
    // executable format. The second begins like a script, so it passes that check and fails only
    // when the system cannot find its interpreter.
    const Case cases[] = {
        {"not a program", "PK\x03\x04 an archive, not a program", "updater: the update package is not an executable program\n"},
        {"interpreter missing", "#!/nonexistent/velmor-installer\n", "updater: the update installer could not be started\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both packages are properly signed, so they get through verification and the question.
        // The name pkg is published anew in each round.
        const QString signature = publish_package(QStringLiteral("pkg"), c.package, QStringLiteral("0.2.0"));
        server_.put(QStringLiteral("latest.json"),
                    manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/pkg")), signature));
        recorder_->questions.clear();
        recorder_->answers = {true};
        recorder_->stderr_lines.clear();
        UpdateLoopState state{0, {}};

        EXPECT_EQ(check_and_prompt(state, settings()), CycleEnd::failed);

        EXPECT_EQ(recorder_->questions.size(), 1u);
        EXPECT_EQ(recorder_->stderr_lines, QList<QByteArray>{QByteArray(c.expected)});
        EXPECT_EQ(recorder_->exits, 0);
        EXPECT_TRUE(installer_files().isEmpty());
        // The user accepted, so the version must not count as declined even though the
        // installation failed.
        EXPECT_TRUE(state.declined_version.isEmpty());
    }
}

}  // namespace
