#include "Features/Workflows/Model/Workflow.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(WorkflowType, rawValuesAreExact)
{
    for (WorkflowType type : allWorkflowTypes())
        EXPECT_EQ(workflowTypeFromRaw(rawValue(type)), type);
    EXPECT_EQ(allWorkflowTypes().size(), 7u);
    EXPECT_FALSE(workflowTypeFromRaw(QStringLiteral("Transcription")));
    EXPECT_FALSE(workflowTypeFromRaw(QStringLiteral(" transcription")));
    EXPECT_EQ(hotkeyModeFromRaw(QStringLiteral("toggle")), HotkeyMode::toggle);
    EXPECT_FALSE(hotkeyModeFromRaw(QStringLiteral("press")));
}

TEST(WorkflowType, mainMenuLeavesOutLocalTranscription)
{
    const auto cases = mainMenuWorkflowTypes();
    EXPECT_EQ(cases.size(), 6u);
    EXPECT_EQ(std::count(cases.begin(), cases.end(), WorkflowType::localTranscription), 0);
    EXPECT_EQ(cases.front(), WorkflowType::transcription);
    EXPECT_EQ(cases.back(), WorkflowType::translate);
}

TEST(WorkflowPhase, equality)
{
    EXPECT_NE(WorkflowPhase::running(QStringLiteral("a")), WorkflowPhase::done(QStringLiteral("a")));
    EXPECT_EQ(WorkflowPhase::error(QStringLiteral("x")), WorkflowPhase::error(QStringLiteral("x")));
    EXPECT_NE(WorkflowPhase::running(QStringLiteral("Ab")), WorkflowPhase::running(QStringLiteral("ab")));
    EXPECT_EQ(WorkflowPhase::idle(), WorkflowPhase());
}

namespace {
class StubWorkflow : public Workflow {
public:
    WorkflowType type() const override { return WorkflowType::summarize; }
    bool isRecording() const override { return false; }
    float audioLevel() const override { return 0; }
    void stop() override {}
    void reset() override {}
};
} // namespace

TEST(Workflow, everyAssignmentCallsBackButObserversOnlySeeChanges)
{
    StubWorkflow workflow;
    int callbacks = 0;
    int notifications = 0;
    workflow.onPhaseChange = [&](const WorkflowPhase &) { ++callbacks; };
    QObject::connect(&workflow, &Workflow::phaseChanged, [&] { ++notifications; });
    workflow.setPhase(WorkflowPhase::running(QStringLiteral("Aufnahme läuft ...")));
    workflow.setPhase(WorkflowPhase::running(QStringLiteral("Aufnahme läuft ...")));
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(workflow.typeRawValue(), QStringLiteral("summarize"));
}
