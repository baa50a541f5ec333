// The test plan parser of tq-check on arbitrary bytes: it either names an
// error or gives a plan that, written out and read back, is the same plan.

#include "FuzzCheck.h"
#include "Plan.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const PlanParseResult parsed = ParsePlan(bytes);
    if (!parsed.Error.isEmpty())
        return 0;
    FUZZ_CHECK(!parsed.Plan.Steps.empty(), "a plan without steps was accepted");
    const QByteArray written = PlanToJson(parsed.Plan);
    const PlanParseResult again = ParsePlan(written);
    FUZZ_CHECK(again.Error.isEmpty(), "the written plan does not read back: %s\n%s",
               again.Error.toLocal8Bit().constData(), written.constData());
    FUZZ_CHECK(PlanToJson(again.Plan) == written, "the plan changed on the way through JSON:\n%s\n%s",
               written.constData(), PlanToJson(again.Plan).constData());
    return 0;
}
