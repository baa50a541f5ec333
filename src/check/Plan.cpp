/*
 * Turns the JSON text of a check plan into steps and back, and works out how long a run of it
 * takes. ParsePlan parses the text, refuses repeated keys, reads the plan's own values and then
 * takes each step from DefaultStep through ReadStep to ChannelsMissing, stopping at the first
 * error. The table in Kinds() ties a step's name to its permitted keys, and both the reader and
 * PlanToJson follow it. Channels belong to the plan and are copied into the settings of each step,
 * so they have to be known before the steps are read. PlanSeconds replays the steps without a
 * device, counting a recording once where steps can share it.
 */
#include "Plan.h"

#include "Measurement.h"
#include "ModuleFacts.h"
#include "SettingsText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// One row per kind of step. The keys serve twice: ObjectReader::Keys refuses anything outside
// them, and PlanToJson writes exactly these. A new key therefore needs an entry here, a read in
// ReadStep and a branch in PlanToJson; without that branch it would be written as null.
struct KindInfo {
    StepKind kind;
    const char* name;
    QStringList keys;  // besides "step"
};

// Built on the first call and never changed afterwards, so the references and pointers that InfoOf
// and ParsePlan take into it stay valid for the rest of the program.
const std::vector<KindInfo>& Kinds()
{
    static const std::vector<KindInfo> kinds{
        {StepKind::Identification, "identification", {"timeout_s", "pattern"}},
        {StepKind::Settings, "settings", {}},
        {StepKind::Rate, "rate", {"settings", "rates", "seconds", "tolerance_pct"}},
        {StepKind::Link, "link", {"gap_periods", "stray_bytes_max", "cut_packets_max", "gaps_max"}},
        {StepKind::Electrodes, "electrodes", {"expect", "timeout_s"}},
        {StepKind::Calibration, "calibration", {"settings", "stages", "seconds", "rectangle_s", "agree_pct", "ratio_min", "ratio_max"}},
        {StepKind::Leads, "leads", {"settings", "seconds", "residual_max", "polarity"}},
        {StepKind::HeartRate, "heart_rate", {"settings", "seconds", "lead", "tolerance_bpm"}},
        {StepKind::Mains, "mains", {"settings", "seconds", "lead", "hz", "min_attenuation_db"}},
    };
    return kinds;
}

const KindInfo& InfoOf(StepKind kind)
{
    for (const KindInfo& k : Kinds())
        if (k.kind == kind)
            return k;
    // Reached only for a kind that has no row in the table; the first row, identification, stands
    // in so that a reference can still be returned.
    return Kinds().front();
}

QString ElectrodeText(std::uint8_t bits)
{
    return QString::fromStdString(JoinElectrodeNames(bits, ","));
}

// Empty text is a valid answer, no electrodes, and gives 0; nullopt means a name was not
// recognised. Callers must keep the two apart. A name listed twice changes nothing, as the bits
// are ORed together.
std::optional<std::uint8_t> ParseElectrodes(const QString& text)
{
    std::uint8_t bits = 0;
    if (text.trimmed().isEmpty())
        return bits;
    for (const QString& name : text.split(u',')) {
        const std::uint8_t bit = ElectrodeBit(name.trimmed().toStdString());
        if (!bit)
            return std::nullopt;
        bits = static_cast<std::uint8_t>(bits | bit);
    }
    return bits;
}

// The settings text without the channels, which belong to the plan.
QString StepSettingsText(const ModuleSettings& s)
{
    QString text = SettingsToText(s);
    // Relies on SettingsToText putting the channels last, since everything from the last
    // ",channels=" on is cut. Without such a field lastIndexOf gives -1, and left(-1) returns the
    // whole text. The cut is needed because ReadStep refuses a step whose settings name channels.
    return text.left(text.lastIndexOf(QLatin1String(",channels=")));
}

// Reads one JSON object, naming where a value is wrong.
class ObjectReader {
public:
    // Keeps a reference to the object, not a copy, so the object must outlive the reader. The text
    // in where opens each message, as in "step 2 (leads): ...".
    ObjectReader(const QJsonObject& o, QString where) : o_(o), where_(std::move(where)) {}

    // Empty while all is well. Once it is set, the value readers below return without touching
    // their targets, so a caller can read a long row of keys and look at this once at the end.
    QString error;

    bool Has(const char* key) const { return o_.contains(QLatin1String(key)); }

    // Does not stop at the first unknown key, but Fail keeps only the first message. QJsonObject
    // hands out its keys sorted, so that is the first in sorted order, not in the order of the
    // text.
    void Keys(const QStringList& allowed)
    {
        for (const QString& k : o_.keys())
            if (!allowed.contains(k))
                Fail(QStringLiteral("unknown key '%1' (keys: %2)").arg(k, allowed.join(QLatin1String(", "))));
    }
    // A missing key leaves value as it was, which is how the defaults survive. Both bounds are
    // included, and a number written as a string, such as "5", is refused because isDouble looks
    // at the JSON type.
    void Number(const char* key, double& value, double lo, double hi)
    {
        if (!Has(key) || !error.isEmpty())
            return;
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < lo || v.toDouble() > hi)
            return Fail(QStringLiteral("%1 needs a number from %2 to %3").arg(QLatin1String(key)).arg(lo).arg(hi));
        value = v.toDouble();
    }
    // Tells three cases apart: a missing key keeps the default, null removes the value, and a
    // number replaces it. After a bad number the target holds 0, which does no harm only because
    // error is then set and the plan is refused.
    void OptionalNumber(const char* key, std::optional<double>& value, double lo, double hi)
    {
        if (!Has(key) || !error.isEmpty())
            return;
        if (o_.value(QLatin1String(key)).isNull()) {
            value.reset();
            return;
        }
        double x = 0;
        Number(key, x, lo, hi);
        value = x;
    }
    void Text(const char* key, QString& value)
    {
        if (!Has(key) || !error.isEmpty())
            return;
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isString())
            return Fail(QStringLiteral("%1 needs a text").arg(QLatin1String(key)));
        value = v.toString();
    }
    // Whole numbers from the allowed list, at least one, at most 16.
    void Ints(const char* key, std::vector<int>& value, const std::vector<int>& allowed, const QString& allowedText)
    {
        if (!Has(key) || !error.isEmpty())
            return;
        const QJsonValue v = o_.value(QLatin1String(key));
        const QJsonArray a = v.toArray();
        if (!v.isArray() || a.isEmpty() || a.size() > 16)
            return Fail(QStringLiteral("%1 needs a list of 1 to 16 of %2").arg(QLatin1String(key), allowedText));
        std::vector<int> out;
        for (const QJsonValue& x : a) {
            const double d = x.toDouble(-1);
            // The range is tested before the cast below: converting a double that does not fit
            // into an int is undefined, and the && keeps such a value from reaching the cast.
            // 100.5 fails the floor comparison and a non-number fails isDouble.
            bool ok = x.isDouble() && d == std::floor(d) && d >= 0 && d <= 1000;
            ok = ok && std::find(allowed.begin(), allowed.end(), static_cast<int>(d)) != allowed.end();
            if (!ok)
                return Fail(QStringLiteral("%1 needs a list of 1 to 16 of %2").arg(QLatin1String(key), allowedText));
            out.push_back(static_cast<int>(d));
        }
        // Assigned only after the whole list has passed, so a bad entry leaves the earlier list
        // whole. Order and repeated entries are kept as given.
        value = out;
    }
    void Fail(const QString& message)
    {
        // The first message wins, because later ones are often mere consequences: "hz" given as a
        // text first fails as a number and then, still 0, also fails the test for 50 or 60.
        if (error.isEmpty())
            error = where_ + QLatin1String(": ") + message;
    }

private:
    const QJsonObject& o_;
    QString where_;
};

// QJsonDocument keeps one of two values given for the same key and says
// nothing; a plan where one of them is silently dropped is refused instead.
// Walks text that QJsonDocument has already accepted as JSON.
class DuplicateKeyFinder {
public:
    // Holds a reference, so the text must outlive the finder. The position only moves forward,
    // which makes a finder good for a single Find().
    explicit DuplicateKeyFinder(const QByteArray& json) : s_(json) {}

    // Where the first key given twice is: -1 for the plan's own object,
    // else the index in "steps"; nothing when every key is given once.
    std::optional<std::pair<qsizetype, QString>> Find()
    {
        Value(Context::Top);
        return found_;
    }

private:
    // Says what the value about to be read is. Repeats are reported only in the plan's object
    // (Top) and in the objects directly inside "steps" (Step); anything nested elsewhere is Other
    // and is merely walked over.
    enum class Context { Top, Steps, Step, Other };

    void Space()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    // A string token, decoded (escapes included) by QJsonDocument itself.
    QString String()
    {
        const qsizetype begin = i_++;
        while (i_ < s_.size() && s_[i_] != '"')
            i_ += s_[i_] == '\\' ? 2 : 1;
        ++i_;
        const QByteArray token = s_.mid(begin, i_ - begin);
        return QJsonDocument::fromJson("[" + token + "]").array().at(0).toString();
    }
    // Recursive descent that moves i_ just past one value. As soon as found_ is set each level
    // returns at its next check, so the first repeat in the text is the one reported.
    void Value(Context context)
    {
        Space();
        if (i_ >= s_.size() || found_)
            return;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            // Taken on entry, when index_ still names the element the array loop has just begun.
            // For {"steps":[{"step":"rate"},{"step":"link","gaps_max":0,"gaps_max":1}]} the second
            // object takes 1, and the result is (1, "gaps_max").
            const qsizetype objectIndex = context == Context::Top ? -1 : index_;
            QStringList keys;
            for (;;) {
                Space();
                if (i_ >= s_.size() || found_)
                    return;
                if (s_[i_] == '}') {
                    ++i_;
                    return;
                }
                // Commas are skipped at the head of the loop, so the same code serves before the
                // first member and between members. That is enough because the syntax has already
                // been checked.
                if (s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                const QString key = String();
                if (keys.contains(key) && (context == Context::Top || context == Context::Step)) {
                    found_ = std::make_pair(objectIndex, key);
                    return;
                }
                keys << key;
                Space();
                ++i_;  // ':'
                // Only a "steps" key in the plan's own object opens the Steps context; a key of
                // that name deeper down is treated like any other.
                Value(context == Context::Top && key == u"steps" ? Context::Steps : Context::Other);
            }
        } else if (c == '[') {
            ++i_;
            qsizetype n = 0;
            for (;;) {
                Space();
                if (i_ >= s_.size() || found_)
                    return;
                if (s_[i_] == ']') {
                    ++i_;
                    return;
                }
                if (s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                // index_ counts the elements of "steps" alone. Arrays inside a step, such as
                // "rates", leave it untouched, so it stays right for the whole step.
                if (context == Context::Steps)
                    index_ = n++;
                Value(context == Context::Steps ? Context::Step : Context::Other);
            }
        } else if (c == '"') {
            String();
        } else {
            // Numbers, true, false and null are skipped up to the delimiter, which is left in
            // place for the enclosing object or array to consume.
            while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']')
                ++i_;
        }
    }

    const QByteArray& s_;
    qsizetype i_ = 0;
    qsizetype index_ = 0;
    std::optional<std::pair<qsizetype, QString>> found_;
};

// The inverse of ChannelName over the eight channels, matching upper and lower case exactly. Gives
// -1 for an unknown name; callers must test for it before using the result as a shift or an index.
int ChannelIndex(const QString& name)
{
    for (int k = 0; k < 8; ++k)
        if (ChannelName(k) == name)
            return k;
    return -1;
}

// Overlays the keys given in the JSON on a step that already holds its kind's defaults. It tries
// the keys of every kind without a switch: Keys has refused those foreign to this kind, and absent
// ones change nothing. The caller must look at r.error afterwards, since the step may be half
// changed by then.
void ReadStep(ObjectReader& r, PlanStep& s)
{
    const KindInfo& info = InfoOf(s.Kind);
    r.Keys(QStringList{QStringLiteral("step")} + info.keys);
    if (r.Has("settings")) {
        QString text;
        r.Text("settings", text);
        if (!r.error.isEmpty())
            return;
        // ParsePlan overwrites a step's channels with the plan's, so channels given here would be
        // lost without a word; they are refused instead.
        for (const QString& field : text.split(u','))
            if (field.trimmed().startsWith(QLatin1String("channels"), Qt::CaseInsensitive))
                return r.Fail(QStringLiteral("settings: the channels are set once for the plan (\"channels\")"));
        const SettingsTextResult parsed = ParseSettingsText(text);
        if (!parsed.Error.isEmpty())
            return r.Fail(QStringLiteral("settings: ") + parsed.Error);
        // Replaces the default settings as a whole; the fields are not merged one by one with
        // those DefaultStep had set.
        s.Settings = parsed.Settings;
    }
    r.Number("seconds", s.Seconds, 0.5, 600);
    r.Number("timeout_s", s.TimeoutS, 0.1, 60);
    r.Text("pattern", s.Pattern);
    if (!s.Pattern.isEmpty() && !QRegularExpression(s.Pattern).isValid())
        r.Fail(QStringLiteral("pattern is no valid regular expression"));
    r.Ints("rates", s.Rates, {50, 100, 150, 300}, QStringLiteral("50, 100, 150, 300"));
    r.Number("tolerance_pct", s.TolerancePct, 0, 100);
    if (r.Has("expect")) {
        QString text;
        r.Text("expect", text);
        const auto bits = ParseElectrodes(text);
        if (!bits)
            r.Fail(QStringLiteral("expect needs electrodes LL, RL, LA, RA, C separated by commas"));
        else
            s.Expect = *bits;
    }
    r.Ints("stages", s.Stages, {1, 2, 3, 4}, QStringLiteral("1, 2, 3, 4"));
    r.Number("agree_pct", s.AgreePct, 0, 100);
    r.Number("rectangle_s", s.RectangleS, 0, 600);
    r.OptionalNumber("ratio_min", s.RatioMin, 0, 100);
    r.OptionalNumber("ratio_max", s.RatioMax, 0, 100);
    // Compared after both reads, so a default counts as well: a calibration step giving only
    // "ratio_max": 1 is refused because ratio_min is still 1.05. Giving "ratio_min": null lifts
    // that limit and skips the comparison.
    if (s.RatioMin && s.RatioMax && *s.RatioMin > *s.RatioMax)
        r.Fail(QStringLiteral("ratio_min %1 is above ratio_max %2: no stage could pass")
                   .arg(FormatNumber(*s.RatioMin), FormatNumber(*s.RatioMax)));
    r.Number("residual_max", s.ResidualMax, 0, 255);
    if (r.Has("polarity")) {
        QString text;
        r.Text("polarity", text);
        // A given list replaces the default leads instead of adding to them, and an empty text
        // leaves none.
        s.Polarity.clear();
        for (const QString& item : text.split(u',', Qt::SkipEmptyParts)) {
            const QString t = item.trimmed();
            // The last character is the sign and the rest the name: "aVR-" splits into "aVR",
            // index 3, and '-', and is stored as (3, false). An item of one character has no room
            // for both and fails through k = -1.
            const int k = t.size() > 1 ? ChannelIndex(t.chopped(1)) : -1;
            const QChar sign = t.isEmpty() ? QChar() : t.back();
            if (k < 0 || k > 6 || (sign != u'+' && sign != u'-')) {
                r.Fail(QStringLiteral("polarity needs leads with + (up) or - (down), e.g. \"I+,II+,aVR-\", not '%1'").arg(t));
                break;
            }
            s.Polarity.emplace_back(k, sign == u'+');
        }
    }
    r.Number("tolerance_bpm", s.ToleranceBpm, 0, 255);
    if (r.Has("lead")) {
        QString name;
        r.Text("lead", name);
        // May become -1 here. The failure that follows is what keeps ParsePlan from calling
        // ChannelsMissing, which would shift the channel mask by this value.
        s.Lead = ChannelIndex(name);
        if (s.Lead < 0 || s.Lead > 6)
            r.Fail(QStringLiteral("lead needs one of I, II, III, aVR, aVL, aVF, C1"));
    }
    if (r.Has("hz")) {
        double hz = 0;
        r.Number("hz", hz, 50, 60);
        // The range check lets through values in between, such as 55, so the two frequencies are
        // tested exactly.
        if (hz != 50 && hz != 60)
            r.Fail(QStringLiteral("hz needs 50 or 60"));
        s.MainsHz = static_cast<int>(hz);
    }
    r.Number("min_attenuation_db", s.MinAttenuationDb, -100, 200);
    r.Number("gap_periods", s.GapPeriods, 1, 1000);
    r.Number("stray_bytes_max", s.StrayMax, 0, 1e9);
    r.Number("cut_packets_max", s.CutMax, 0, 1e9);
    r.Number("gaps_max", s.GapsMax, 0, 1e9);
}

// What a step needs of the plan's channels; empty when it has it.
QString ChannelsMissing(const PlanStep& s, ChannelMask channels)
{
    auto has = [channels](int k) { return (channels >> k) & 1; };
    switch (s.Kind) {
    case StepKind::Calibration:
        return channels ? QString() : QStringLiteral("at least one channel");
    case StepKind::Leads:
        return (has(0) && has(1) && has(2)) || (has(3) && has(4) && has(5))
            ? QString()
            : QStringLiteral("I, II and III or aVR, aVL and aVF");
    case StepKind::HeartRate:
    case StepKind::Mains:
        return has(s.Lead) ? QString() : ChannelName(s.Lead);
    default:
        return QString();
    }
}

}  // namespace

QString StepName(StepKind kind)
{
    return QLatin1String(InfoOf(kind).name);
}

// Gives a step that is complete for its kind before any JSON is read, so a plan may name just the
// step. Changing a value here also changes each stored plan that leaves that key out.
PlanStep DefaultStep(StepKind kind)
{
    PlanStep s;
    s.Kind = kind;
    // Drops the parser's error text, which is acceptable only because the texts passed in are
    // fixed literals in this function.
    auto settings = [](const char* text) { return ParseSettingsText(QString::fromLatin1(text)).Settings; };
    switch (kind) {
    case StepKind::Identification:
        s.TimeoutS = 3;
        break;
    case StepKind::Settings:
        break;
    case StepKind::Rate:
        s.Settings = settings("amp=2,filter=50");
        s.Rates = {50, 100, 150, 300};
        s.Seconds = 1.2;
        // A crystal-driven module and the PC's clock, each within about
        // 100 ppm; what the arrival times leave open is added when judged.
        s.TolerancePct = 0.02;
        break;
    case StepKind::Link:
        // A single data packet missing is a fault.
        s.GapPeriods = 1;
        break;
    case StepKind::Electrodes:
        s.Expect = 0x1F;
        s.TimeoutS = 2;
        break;
    case StepKind::Calibration:
        s.Settings = settings("rate=300,filter=50");
        s.Stages = {1, 2, 3, 4};
        s.Seconds = 2;
        // Electrocardiograph standards ask the gain to be right within
        // 5 %; the rounding of the levels and the noise are added to this
        // when judged.
        s.AgreePct = 5;
        // A higher stage amplifies more; the description gives no steps.
        s.RatioMin = 1.05;
        // How long the rectangle is expected after Calibrate; where it ends
        // is found in the data.
        s.RectangleS = 4;
        break;
    // In Polarity the first member is the channel index and the second is true for a QRS that
    // points up, so the default list reads "I+,II+,III+,aVR-".
    case StepKind::Leads:
        s.Settings = settings("rate=300,amp=3,filter=50");
        s.Seconds = 10;
        // Beyond the relation's own white noise (rounding and the
        // converters' noise, measured): one count of anything else.
        s.ResidualMax = 1;
        // A normal ECG's QRS points up in I and II and down in aVR, for any
        // frontal axis from -30 to +90 degrees: LA and RA exchanged turn I
        // and aVR over, RA and LL II and aVR. LA and LL exchanged mirror the
        // axis about +30 degrees and turn over III alone, which points up
        // only for an axis above +30 degrees: the normal sinus rhythm of a
        // patient simulator (about +60 degrees) has it. A bench whose source
        // has another axis lists its own leads.
        s.Polarity = {{0, true}, {1, true}, {2, true}, {3, false}};
        break;
    case StepKind::HeartRate:
        s.Settings = settings("rate=300,amp=3,filter=50");
        s.Seconds = 10;
        s.ToleranceBpm = 3;
        break;
    case StepKind::Mains:
        s.Settings = settings("rate=300,amp=3,filter=50");
        s.Seconds = 3;
        // A mains filter worth the name takes off at least 90 % of the hum's
        // amplitude; judged only when the input holds enough hum to show it.
        s.MinAttenuationDb = 20;
        break;
    }
    return s;
}

CheckPlan DefaultPlan()
{
    CheckPlan p;
    p.Name = QStringLiteral("default");
    // The ECG before the calibration, whose rectangle would have to end
    // first. The rates are judged at the end over every recording at each
    // rate; only those no other step records at (50, 100, 150) take time.
    for (StepKind k : {StepKind::Identification, StepKind::Rate, StepKind::Electrodes, StepKind::Leads,
                       StepKind::HeartRate, StepKind::Mains, StepKind::Calibration, StepKind::Settings, StepKind::Link}) {
        p.Steps.push_back(DefaultStep(k));
        // Keeps the same rule as ParsePlan: the settings of each step carry the plan's channels.
        p.Steps.back().Settings.Channels = p.Channels;
    }
    return p;
}

// Success is an empty Error. On failure Plan may already hold some of the values and steps, so it
// must not be used without looking at Error first.
PlanParseResult ParsePlan(const QByteArray& json)
{
    PlanParseResult result;
    CheckPlan& plan = result.Plan;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull()) {
        result.Error = QStringLiteral("not JSON: %1 at byte %2").arg(parseError.errorString()).arg(parseError.offset);
        return result;
    }
    if (!doc.isObject()) {
        result.Error = QStringLiteral("the plan is a JSON object with \"steps\"");
        return result;
    }
    const QJsonObject top = doc.object();
    // Works on the raw text, because in the parsed document one of the two values is already gone.
    // It has to come after the syntax check, as the finder does not validate what it walks over.
    if (const auto twice = DuplicateKeyFinder(json).Find()) {
        const auto& [index, key] = *twice;
        QString where = QStringLiteral("plan");
        if (index >= 0) {
            // The finder counts array elements exactly as QJsonArray does, so its index finds the
            // same step here. Messages count from 1: index 1 with the kind "link" becomes "step 2
            // (link)".
            const QString kind = top.value(QLatin1String("steps")).toArray().at(index).toObject().value(QLatin1String("step")).toString();
            // The kind is not named when it is the key given twice.
            where = kind.isEmpty() || key == u"step" ? QStringLiteral("step %1").arg(index + 1) : QStringLiteral("step %1 (%2)").arg(index + 1).arg(kind);
        }
        result.Error = QStringLiteral("%1: key '%2' is given twice").arg(where, key);
        return result;
    }
    ObjectReader r(top, QStringLiteral("plan"));
    r.Keys({"name", "channels", "settle_s", "steps"});
    r.Text("name", plan.Name);
    if (r.Has("channels")) {
        QString text;
        r.Text("channels", text);
        const SettingsTextResult parsed = ParseSettingsText(QStringLiteral("channels=") + text);
        // If "channels" was no text, that error stands already, and whatever the parser says about
        // the empty text is of no interest.
        if (r.error.isEmpty() && !parsed.Error.isEmpty())
            r.Fail(parsed.Error);
        plan.Channels = parsed.Settings.Channels;
    }
    r.Number("settle_s", plan.SettleS, 0, 10);
    // A missing "steps" yields an undefined value, for which isArray is false, so it is refused
    // along with a wrong type and an empty list.
    if (r.error.isEmpty() && (!top.value(QLatin1String("steps")).isArray() || top.value(QLatin1String("steps")).toArray().isEmpty()))
        r.Fail(QStringLiteral("\"steps\" needs a list of at least one step"));
    if (!r.error.isEmpty()) {
        result.Error = r.error;
        return result;
    }

    const QJsonArray steps = top.value(QLatin1String("steps")).toArray();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString where = QStringLiteral("step %1").arg(i + 1);
        // An entry that is no object becomes an empty one here, so the lookup below simply finds
        // no kind; the check after it refuses both cases with the same message.
        const QJsonObject o = steps.at(i).toObject();
        const QString kindName = o.value(QLatin1String("step")).toString();
        const KindInfo* info = nullptr;
        for (const KindInfo& k : Kinds())
            if (kindName == QLatin1String(k.name))
                info = &k;
        if (!steps.at(i).isObject() || !info) {
            QStringList names;
            for (const KindInfo& k : Kinds())
                names << QLatin1String(k.name);
            result.Error = QStringLiteral("%1: needs \"step\": one of %2").arg(where, names.join(QLatin1String(", ")));
            return result;
        }
        PlanStep step = DefaultStep(info->kind);
        ObjectReader sr(o, QStringLiteral("%1 (%2)").arg(where, kindName));
        ReadStep(sr, step);
        // Run only after a clean read: a faulty step could hold a lead of -1, and its own error is
        // the more useful one.
        if (sr.error.isEmpty()) {
            const QString missing = ChannelsMissing(step, plan.Channels);
            if (!missing.isEmpty())
                sr.Fail(QStringLiteral("needs the channels %1 in the plan's \"channels\"").arg(missing));
        }
        if (!sr.error.isEmpty()) {
            result.Error = sr.error;
            return result;
        }
        step.Settings.Channels = plan.Channels;
        plan.Steps.push_back(step);
    }
    // "settings" and "link" judge what the other steps receive: on their own
    // they judge nothing, and a run of them would pass any module.
    const bool measures = std::any_of(plan.Steps.begin(), plan.Steps.end(), [](const PlanStep& s) {
        return s.Kind != StepKind::Settings && s.Kind != StepKind::Link;
    });
    if (!measures)
        result.Error = QStringLiteral("the plan judges nothing: \"settings\" and \"link\" judge what the other steps "
                                      "receive, so the plan needs one of identification, rate, electrodes, "
                                      "calibration, leads, heart_rate, mains");
    return result;
}

// Returns the time for settling and recording, without the waits for an answer or for the
// electrodes. These end early when all goes well, so their timeouts are added only to atMost,
// which may be null.
double PlanSeconds(const CheckPlan& plan, double* atMost)
{
    double seconds = 0, waits = 0;
    std::optional<QByteArray> current;  // the configuration in force
    double recorded = 0;                // how long it has been recorded
    double rectangleLeft = 0;           // of the last calibration rectangle
    // A recording of one configuration: a new configuration settles first;
    // a step that wants no longer than what was recorded under the same
    // configuration shares that recording.
    auto record = [&](ModuleSettings s, double measure, bool calibrate) {
        s.Channels = plan.Channels;
        const QByteArray config = BuildConfigCommand(s);
        if (!calibrate && current == config && recorded >= measure)
            return;
        if (!calibrate) {
            // An ECG recording first waits out the rest of the rectangle. A calibration does not,
            // so its stages follow each other directly.
            seconds += rectangleLeft;  // no rectangle in an ECG
            rectangleLeft = 0;
        }
        const bool settle = calibrate || current != config;
        const double took = (settle ? plan.SettleS : 0) + measure;
        seconds += took;
        rectangleLeft = std::max(0.0, rectangleLeft - took);
        current = config;
        // A calibration counts as 0 s recorded, so that no later step shares a recording with the
        // rectangle in it.
        recorded = calibrate ? 0 : measure;
    };
    for (const PlanStep& step : plan.Steps) {
        switch (step.Kind) {
        case StepKind::Identification:
        case StepKind::Electrodes:
            waits += step.TimeoutS;
            break;
        case StepKind::Rate:
            for (int rate : step.Rates) {
                ModuleSettings s = step.Settings;
                // Looks for the index whose packet rate equals the wanted one and overrides
                // whatever rate the step's settings hold. Without a match the settings' own index
                // would remain; the rates ParsePlan accepts are limited to 50, 100, 150 and 300.
                for (std::uint8_t i = 0; i < 4; ++i)
                    if (PacketsPerSecond(i) == rate)
                        s.TransIndex = i;
                record(s, step.Seconds, false);
            }
            break;
        case StepKind::Calibration:
            for (int stage : step.Stages) {
                ModuleSettings s = step.Settings;
                // Stages count from 1 in the plan and from 0 in the settings: stage 4 is AmpIndex
                // 3.
                s.AmpIndex = static_cast<std::uint8_t>(stage - 1);
                record(s, step.Seconds, true);
                // Must follow record, which changes rectangleLeft itself. With settle_s 0.5,
                // seconds 2 and rectangle_s 4, 4 - 0.5 - 2 = 1.5 s remain, and the next ECG
                // recording pays for them.
                rectangleLeft = std::max(0.0, step.RectangleS - plan.SettleS - step.Seconds);
            }
            break;
        case StepKind::Leads:
        case StepKind::HeartRate:
            record(step.Settings, step.Seconds, false);
            break;
        case StepKind::Mains: {
            // The same input is recorded with the filter for the step's mains frequency and again
            // without one, so the step costs up to two recordings; either may be shared if its
            // configuration is already in force.
            ModuleSettings on = step.Settings, off = step.Settings;
            on.FilterIndex = step.MainsHz == 60 ? 2 : 1;
            off.FilterIndex = 0;
            record(on, step.Seconds, false);
            record(off, step.Seconds, false);
            break;
        }
        case StepKind::Settings:
        case StepKind::Link:
            break;  // judged over what was received
        }
    }
    if (atMost)
        *atMost = seconds + waits;
    return seconds;
}

// Writes the form ReadStep parses: (0, true) and (3, false) become "I+,aVR-".
QString PolarityText(const std::vector<std::pair<int, bool>>& polarity)
{
    QStringList items;
    for (const auto& [k, up] : polarity)
        items << ChannelName(k) + (up ? u'+' : u'-');
    return items.join(u',');
}

// Writes every key of each step's kind, defaults included, so the stored plan keeps its meaning
// even if DefaultStep changes later. QJsonObject sorts its keys, so the order of insertion does
// not show in the text.
QByteArray PlanToJson(const CheckPlan& plan)
{
    QJsonObject top;
    top.insert(QLatin1String("name"), plan.Name);
    top.insert(QLatin1String("channels"), ChannelNames(plan.Channels));
    top.insert(QLatin1String("settle_s"), plan.SettleS);
    QJsonArray steps;
    for (const PlanStep& s : plan.Steps) {
        QJsonObject o;
        o.insert(QLatin1String("step"), StepName(s.Kind));
        auto ints = [](const std::vector<int>& v) {
            QJsonArray a;
            for (int x : v)
                a.append(x);
            return a;
        };
        // An absent limit must be written as null and not left out: on reading, a missing
        // "ratio_min" would bring back the default 1.05, whereas null removes it.
        auto optional = [](const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); };
        for (const QString& key : InfoOf(s.Kind).keys) {
            QJsonValue v;
            if (key == u"settings") v = StepSettingsText(s.Settings);
            else if (key == u"seconds") v = s.Seconds;
            else if (key == u"timeout_s") v = s.TimeoutS;
            else if (key == u"pattern") v = s.Pattern;
            else if (key == u"rates") v = ints(s.Rates);
            else if (key == u"tolerance_pct") v = s.TolerancePct;
            else if (key == u"expect") v = ElectrodeText(s.Expect);
            else if (key == u"stages") v = ints(s.Stages);
            else if (key == u"agree_pct") v = s.AgreePct;
            else if (key == u"rectangle_s") v = s.RectangleS;
            else if (key == u"ratio_min") v = optional(s.RatioMin);
            else if (key == u"ratio_max") v = optional(s.RatioMax);
            else if (key == u"residual_max") v = s.ResidualMax;
            else if (key == u"polarity") v = PolarityText(s.Polarity);
            else if (key == u"tolerance_bpm") v = s.ToleranceBpm;
            else if (key == u"lead") v = ChannelName(s.Lead);
            else if (key == u"hz") v = s.MainsHz;
            else if (key == u"min_attenuation_db") v = s.MinAttenuationDb;
            else if (key == u"gap_periods") v = s.GapPeriods;
            else if (key == u"stray_bytes_max") v = s.StrayMax;
            else if (key == u"cut_packets_max") v = s.CutMax;
            else if (key == u"gaps_max") v = s.GapsMax;
            o.insert(key, v);
        }
        steps.append(o);
    }
    top.insert(QLatin1String("steps"), steps);
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}
