// The test plan in JSON: the default plan reads back as itself, the values
// of a plan file are the ones used, a bad plan (or one that cannot pass or
// judges nothing) is refused with the step and the key named, and the
// plan's running time is estimated from its steps.

#include "Plan.h"

#include <QtTest>

// Checks ParsePlan, PlanToJson and PlanSeconds from outside, through JSON text and the resulting
// plan, with no module or link involved. The refusal, acceptance and timing tests are table
// driven: a _data slot fills rows, and the slot of the same name runs once per row. The rows share
// no state, so a new case is one more row and its place in the table doesn't matter.
class TestCheckPlan : public QObject {
    Q_OBJECT

private slots:
    void defaultPlanReadsBack();
    void valuesAreRead();
    // QtTest pairs a slot with its table by name alone: badPlans_data() is called first to fill
    // the rows and is not run as a test itself. Renaming one of the two without the other leaves
    // the test without its data.
    void badPlans_data();
    void badPlans();
    void goodPlans_data();
    void goodPlans();
    void planSeconds_data();
    void planSeconds();
};

void TestCheckPlan::defaultPlanReadsBack()
{
    const QByteArray json = PlanToJson(DefaultPlan());
    const PlanParseResult p = ParsePlan(json);
    QVERIFY2(p.Error.isEmpty(), qPrintable(p.Error));
    // Comparing the two JSON texts covers each value the writer puts out, so a key that is written
    // but read back wrongly shows up here.
    QCOMPARE(PlanToJson(p.Plan), json);
    QCOMPARE(p.Plan.Steps.size(), DefaultPlan().Steps.size());
}

void TestCheckPlan::valuesAreRead()
{
    const PlanParseResult p = ParsePlan(R"({"name": "line 3", "channels": "I+II+III", "steps": [
        {"step": "rate", "rates": [300, 50], "seconds": 1.5, "tolerance_pct": 0.5, "settings": "amp=4,filter=60"},
        {"step": "calibration", "stages": [2, 1], "ratio_min": 1.9, "ratio_max": 2.1},
        {"step": "electrodes", "expect": "LL,RA"},
        {"step": "mains", "hz": 60, "lead": "I"},
        {"step": "leads", "polarity": "I+, aVR-,III-"}]})");
    // QVERIFY2 returns from the test on an error, so the steps below are indexed only for a plan
    // that was accepted.
    QVERIFY2(p.Error.isEmpty(), qPrintable(p.Error));
    QCOMPARE(p.Plan.Name, QStringLiteral("line 3"));
    // One bit per lead from bit 0 up: I, II and III give 1 + 2 + 4 = 0x07.
    QCOMPARE(p.Plan.Channels, ChannelMask(0x07));
    const PlanStep& rate = p.Plan.Steps[0];
    QCOMPARE(rate.Rates, (std::vector<int>{300, 50}));
    QCOMPARE(rate.Seconds, 1.5);
    QCOMPARE(rate.TolerancePct, 0.5);
    // The text holds the setting's value and the plan holds an index: amp=4 becomes 3 and
    // filter=60 becomes 2.
    QCOMPARE(rate.Settings.AmpIndex, std::uint8_t(3));
    QCOMPARE(rate.Settings.FilterIndex, std::uint8_t(2));
    // The step's settings text names no channels; the mask comes from the plan's own "channels"
    // and is copied into the step.
    QCOMPARE(rate.Settings.Channels, ChannelMask(0x07));
    const PlanStep& cal = p.Plan.Steps[1];
    QCOMPARE(cal.Stages, (std::vector<int>{2, 1}));
    // The ratio limits are optional values. With value_or(0) a limit that was not read compares as
    // 0 and fails the test, where dereferencing an empty optional would be undefined.
    QCOMPARE(cal.RatioMin.value_or(0), 1.9);
    QCOMPARE(cal.RatioMax.value_or(0), 2.1);
    QCOMPARE(cal.AgreePct, DefaultStep(StepKind::Calibration).AgreePct);  // not given: the default
    QCOMPARE(p.Plan.Steps[2].Expect, std::uint8_t(0x09));
    QCOMPARE(p.Plan.Steps[3].MainsHz, 60);
    QCOMPARE(p.Plan.Steps[3].Lead, 0);
    // Each pair is a lead index and whether its QRS points up, in the order written and not
    // sorted: aVR (3) stays before III (2). The space after the first comma in the input is
    // accepted, and PolarityText writes the list back without it.
    QCOMPARE(p.Plan.Steps[4].Polarity, (std::vector<std::pair<int, bool>>{{0, true}, {3, false}, {2, false}}));
    QCOMPARE(PolarityText(p.Plan.Steps[4].Polarity), QStringLiteral("I+,aVR-,III-"));
}

void TestCheckPlan::badPlans_data()
{
    QTest::addColumn<QByteArray>("json");
    // Holds a part of the expected message, enough to tell which check refused the plan.
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("{\"steps\": [") << "not JSON";
    QTest::newRow("no steps") << QByteArray("{\"name\": \"x\"}") << "\"steps\" needs a list";
    QTest::newRow("unknown step") << QByteArray(R"({"steps": [{"step": "coffee"}]})") << "step 1: needs \"step\": one of";
    QTest::newRow("unknown key") << QByteArray(R"({"steps": [{"step": "rate", "speed": 3}]})") << "step 1 (rate): unknown key 'speed'";
    QTest::newRow("bad rate") << QByteArray(R"({"steps": [{"step": "rate", "rates": [50, 200]}]})") << "rates needs a list";
    // 1e300 is a valid JSON number but far outside the range of int, so it has to be refused while
    // still a double; converting it first would be undefined.
    QTest::newRow("huge rate") << QByteArray(R"({"steps": [{"step": "rate", "rates": [1e300]}]})") << "rates needs a list";
    QTest::newRow("seconds too long") << QByteArray(R"({"steps": [{"step": "leads", "seconds": 601}]})") << "seconds needs a number from 0.5 to 600";
    QTest::newRow("channels in a step") << QByteArray(R"({"steps": [{"step": "leads", "settings": "channels=I"}]})") << "set once for the plan";
    QTest::newRow("bad settings") << QByteArray(R"({"steps": [{"step": "leads", "settings": "amp=5"}]})") << "settings: amp";
    QTest::newRow("lead not in the plan") << QByteArray(R"({"channels": "I", "steps": [{"step": "heart_rate"}]})") << "needs the channels II";
    QTest::newRow("relations need three leads") << QByteArray(R"({"channels": "I+II", "steps": [{"step": "leads"}]})") << "I, II and III or aVR";
    QTest::newRow("bad pattern") << QByteArray(R"({"steps": [{"step": "identification", "pattern": "("}]})") << "pattern is no valid";
    QTest::newRow("bad electrode") << QByteArray(R"({"steps": [{"step": "electrodes", "expect": "LL,XX"}]})") << "expect needs electrodes";
    QTest::newRow("polarity without a sign") << QByteArray(R"({"steps": [{"step": "leads", "polarity": "I+,II"}]})") << "polarity needs leads with + (up) or - (down)";
    QTest::newRow("polarity of no lead") << QByteArray(R"({"steps": [{"step": "leads", "polarity": "V9+"}]})") << "not 'V9+'";
    QTest::newRow("mains 55 Hz") << QByteArray(R"({"steps": [{"step": "mains", "hz": 55}]})") << "hz needs 50 or 60";
    // Limits no module can meet.
    QTest::newRow("ratio_min above ratio_max") << QByteArray(R"({"steps": [{"step": "calibration", "ratio_min": 2.1, "ratio_max": 1.9}]})")
                                               << "step 1 (calibration): ratio_min 2.1 is above ratio_max 1.9";
    // A value silently dropped by the JSON reader: the step and the key named.
    QTest::newRow("key twice in a step") << QByteArray(R"({"steps": [{"step": "identification"}, {"step": "rate", "seconds": 2, "seconds": 20}]})")
                                         << "step 2 (rate): key 'seconds' is given twice";
    QTest::newRow("key twice, once escaped") << QByteArray(R"({"steps": [{"step": "leads", "residual_max": 2, "residual\u005fmax": 200}]})")
                                             << "step 1 (leads): key 'residual_max' is given twice";
    // With two kinds given, the message can't name the step's kind, so it has only the step's
    // number.
    QTest::newRow("step kind twice") << QByteArray(R"({"steps": [{"step": "settings", "step": "rate"}]})")
                                     << "step 1: key 'step' is given twice";
    QTest::newRow("plan key twice") << QByteArray(R"({"name": "a", "steps": [{"step": "rate"}], "name": "b"})")
                                    << "plan: key 'name' is given twice";
    QTest::newRow("steps twice") << QByteArray(R"({"steps": [{"step": "rate"}], "steps": [{"step": "settings"}]})")
                                 << "plan: key 'steps' is given twice";
    // Nothing that "settings" or "link" could judge is received.
    QTest::newRow("settings alone") << QByteArray(R"({"steps": [{"step": "settings"}]})") << "the plan judges nothing";
    QTest::newRow("settings and link") << QByteArray(R"({"steps": [{"step": "settings"}, {"step": "link"}]})")
                                       << "the plan judges nothing";
}

void TestCheckPlan::badPlans()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const PlanParseResult p = ParsePlan(json);
    // An accepted plan has an empty Error, which contains none of the expected texts, so it fails
    // here too.
    QVERIFY2(p.Error.contains(error), qPrintable(p.Error));
}

// Plans near the refused ones that are good.
void TestCheckPlan::goodPlans_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("ratio_min equal to ratio_max") << QByteArray(R"({"steps": [{"step": "calibration", "ratio_min": 2, "ratio_max": 2}]})");
    // A null limit counts as not given, so ratio_min 3 has no upper limit to be above.
    QTest::newRow("ratio_min alone") << QByteArray(R"({"steps": [{"step": "calibration", "ratio_min": 3, "ratio_max": null}]})");
    // A key may appear once per object, not once per plan.
    QTest::newRow("same key in two steps") << QByteArray(R"({"steps": [{"step": "rate", "seconds": 2}, {"step": "leads", "seconds": 2}]})");
    // Only keys count as duplicates; a string value that happens to spell a key must not.
    QTest::newRow("a key's name as a value") << QByteArray(R"({"name": "name", "steps": [{"step": "identification", "pattern": "step"}]})");
    QTest::newRow("settings with a measuring step") << QByteArray(R"({"steps": [{"step": "settings"}, {"step": "rate"}]})");
    QTest::newRow("link with identification") << QByteArray(R"({"steps": [{"step": "identification"}, {"step": "link"}]})");
}

void TestCheckPlan::goodPlans()
{
    QFETCH(QByteArray, json);
    const PlanParseResult p = ParsePlan(json);
    QVERIFY2(p.Error.isEmpty(), qPrintable(p.Error));
}

// A recording takes settle_s after a new configuration plus its seconds; a
// step that wants no longer under the same configuration shares it; an ECG
// waits for the last calibration rectangle (rectangle_s after "K") to end;
// waits for answers count only at most, with their full timeout.
void TestCheckPlan::planSeconds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("atMost");
    // Each rate is a new configuration: 2 x (0.5 + 2) = 5.
    QTest::newRow("two rates") << QByteArray(R"({"settle_s": 0.5, "steps": [{"step": "rate", "rates": [50, 100], "seconds": 2}]})")
                               << 5.0 << 5.0;
    QTest::newRow("shared recording") << QByteArray(R"({"settle_s": 0.5, "steps": [
        {"step": "leads", "seconds": 10}, {"step": "heart_rate", "seconds": 5}]})") << 10.5 << 10.5;
    // The first recording takes 0.5 + 5 and is too short to share, so the second step records its
    // own 10 s, but without settling again: 15.5.
    QTest::newRow("longer under the same configuration") << QByteArray(R"({"settle_s": 0.5, "steps": [
        {"step": "leads", "seconds": 5}, {"step": "heart_rate", "seconds": 10}]})") << 15.5 << 15.5;
    // Two recordings, each with its own settling: 2 x (0.5 + 3) = 7.
    QTest::newRow("mains on and off") << QByteArray(R"({"settle_s": 0.5, "steps": [{"step": "mains", "seconds": 3}]})")
                                      << 7.0 << 7.0;
    // Two stages take 2 x (0.5 + 2) = 5. The last rectangle is still running then, but no ECG
    // follows that would have to wait for it.
    QTest::newRow("calibration last") << QByteArray(R"({"settle_s": 0.5, "steps": [
        {"step": "calibration", "stages": [1, 2], "seconds": 2, "rectangle_s": 4}]})") << 5.0 << 5.0;
    // The second stage starts at 2.5 s and its rectangle lasts until 6.5 s, while its recording
    // ends at 5 s. The ECG waits the remaining 1.5 s and then takes 0.5 + 3, which ends at 10 s.
    QTest::newRow("rectangle before an ECG") << QByteArray(R"({"settle_s": 0.5, "steps": [
        {"step": "calibration", "stages": [1, 2], "seconds": 2, "rectangle_s": 4},
        {"step": "leads", "seconds": 3}]})") << 5.0 + 1.5 + 3.5 << 10.0;
    // The 2 s rectangle ends within the 2.5 s of its own stage, so nothing is added before the
    // ECG.
    QTest::newRow("rectangle over before the ECG") << QByteArray(R"({"settle_s": 0.5, "steps": [
        {"step": "calibration", "stages": [1], "seconds": 2, "rectangle_s": 2},
        {"step": "leads", "seconds": 3}]})") << 2.5 + 3.5 << 6.0;
    // The one row where the two times differ: the rate takes 0.5 + 2 = 2.5, and the timeouts of 3
    // and 2 s raise only the upper bound, to 7.5.
    QTest::newRow("answers waited for") << QByteArray(R"({"settle_s": 0.5, "steps": [
        {"step": "identification", "timeout_s": 3}, {"step": "electrodes", "timeout_s": 2},
        {"step": "rate", "rates": [300], "seconds": 2}]})") << 2.5 << 7.5;
}

void TestCheckPlan::planSeconds()
{
    QFETCH(QByteArray, json);
    QFETCH(double, seconds);
    QFETCH(double, atMost);
    const PlanParseResult p = ParsePlan(json);
    QVERIFY2(p.Error.isEmpty(), qPrintable(p.Error));
    double most = 0;
    QCOMPARE(PlanSeconds(p.Plan, &most), seconds);
    QCOMPARE(most, atMost);
    // The upper bound is optional, and leaving it out must not change the estimate.
    QCOMPARE(PlanSeconds(p.Plan), seconds);
}

// Runs with a QCoreApplication, so no display is needed. The moc file included after it is
// required because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCheckPlan)
#include "tst_check_plan.moc"
