// The test plan in JSON: the default plan reads back as itself, the values
// of a plan file are the ones used, and a bad plan is refused with the step
// and the key named.

#include "Plan.h"

#include <QtTest>

class TestCheckPlan : public QObject {
    Q_OBJECT

private slots:
    void defaultPlanReadsBack();
    void valuesAreRead();
    void badPlans_data();
    void badPlans();
};

void TestCheckPlan::defaultPlanReadsBack()
{
    const QByteArray json = PlanToJson(DefaultPlan());
    const PlanParseResult p = ParsePlan(json);
    QVERIFY2(p.Error.isEmpty(), qPrintable(p.Error));
    QCOMPARE(PlanToJson(p.Plan), json);
    QCOMPARE(p.Plan.Steps.size(), DefaultPlan().Steps.size());
}

void TestCheckPlan::valuesAreRead()
{
    const PlanParseResult p = ParsePlan(R"({"name": "line 3", "channels": "I+II+III", "steps": [
        {"step": "rate", "rates": [300, 50], "seconds": 1.5, "tolerance_pct": 0.5, "settings": "amp=4,filter=60"},
        {"step": "calibration", "stages": [2, 1], "ratio_min": 1.9, "ratio_max": 2.1},
        {"step": "electrodes", "expect": "LL,RA"},
        {"step": "mains", "hz": 60, "lead": "I"}]})");
    QVERIFY2(p.Error.isEmpty(), qPrintable(p.Error));
    QCOMPARE(p.Plan.Name, QStringLiteral("line 3"));
    QCOMPARE(p.Plan.Channels, ChannelMask(0x07));
    const PlanStep& rate = p.Plan.Steps[0];
    QCOMPARE(rate.Rates, (std::vector<int>{300, 50}));
    QCOMPARE(rate.Seconds, 1.5);
    QCOMPARE(rate.TolerancePct, 0.5);
    QCOMPARE(rate.Settings.AmpIndex, std::uint8_t(3));
    QCOMPARE(rate.Settings.FilterIndex, std::uint8_t(2));
    QCOMPARE(rate.Settings.Channels, ChannelMask(0x07));
    const PlanStep& cal = p.Plan.Steps[1];
    QCOMPARE(cal.Stages, (std::vector<int>{2, 1}));
    QCOMPARE(cal.RatioMin.value_or(0), 1.9);
    QCOMPARE(cal.RatioMax.value_or(0), 2.1);
    QCOMPARE(cal.AgreePct, DefaultStep(StepKind::Calibration).AgreePct);  // not given: the default
    QCOMPARE(p.Plan.Steps[2].Expect, std::uint8_t(0x09));
    QCOMPARE(p.Plan.Steps[3].MainsHz, 60);
    QCOMPARE(p.Plan.Steps[3].Lead, 0);
}

void TestCheckPlan::badPlans_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("{\"steps\": [") << "not JSON";
    QTest::newRow("no steps") << QByteArray("{\"name\": \"x\"}") << "\"steps\" needs a list";
    QTest::newRow("unknown step") << QByteArray(R"({"steps": [{"step": "coffee"}]})") << "step 1: needs \"step\": one of";
    QTest::newRow("unknown key") << QByteArray(R"({"steps": [{"step": "rate", "speed": 3}]})") << "step 1 (rate): unknown key 'speed'";
    QTest::newRow("bad rate") << QByteArray(R"({"steps": [{"step": "rate", "rates": [50, 200]}]})") << "rates needs a list";
    QTest::newRow("huge rate") << QByteArray(R"({"steps": [{"step": "rate", "rates": [1e300]}]})") << "rates needs a list";
    QTest::newRow("seconds too long") << QByteArray(R"({"steps": [{"step": "leads", "seconds": 601}]})") << "seconds needs a number from 0.5 to 600";
    QTest::newRow("channels in a step") << QByteArray(R"({"steps": [{"step": "leads", "settings": "channels=I"}]})") << "set once for the plan";
    QTest::newRow("bad settings") << QByteArray(R"({"steps": [{"step": "leads", "settings": "amp=5"}]})") << "settings: amp";
    QTest::newRow("lead not in the plan") << QByteArray(R"({"channels": "I", "steps": [{"step": "heart_rate"}]})") << "needs the channels II";
    QTest::newRow("relations need three leads") << QByteArray(R"({"channels": "I+II", "steps": [{"step": "leads"}]})") << "I, II and III or aVR";
    QTest::newRow("bad pattern") << QByteArray(R"({"steps": [{"step": "identification", "pattern": "("}]})") << "pattern is no valid";
    QTest::newRow("bad electrode") << QByteArray(R"({"steps": [{"step": "electrodes", "expect": "LL,XX"}]})") << "expect needs electrodes";
    QTest::newRow("mains 55 Hz") << QByteArray(R"({"steps": [{"step": "mains", "hz": 55}]})") << "hz needs 50 or 60";
}

void TestCheckPlan::badPlans()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const PlanParseResult p = ParsePlan(json);
    QVERIFY2(p.Error.contains(error), qPrintable(p.Error));
}

QTEST_GUILESS_MAIN(TestCheckPlan)
#include "tst_check_plan.moc"
