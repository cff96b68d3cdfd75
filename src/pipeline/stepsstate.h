#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

// The current run's place in a multi-step job; all 0 when not stepped.
struct StepsState
{
    int totalFiles = 0;
    int steps = 0;
    int current = 0;

    // Records the files of the finished step and advances "stepsNext".
    void saveStep(const QList<QFileInfo> &files) const;
};

namespace StepsKeys {
inline const char *const kDir = "stepsDir";
inline const char *const kNext = "stepsNext";
inline const char *const kTotal = "stepsTotal";
inline const char *const kTotalFiles = "stepsTotalFiles";
inline const char *const kITunesSource = "<iTunes>";
} // namespace StepsKeys

// Collections of more than this many files are processed in steps.
constexpr int kFilesPerStep = 1000;
constexpr int kMaxSteps = 10;

// The files of this run: all of them, or the current step of a new or resumed job.
QList<QFileInfo> splitIntoSteps(const QList<QFileInfo> &files, StepsState &state);
// Records the end of Core's current step (or the end of the job).
void finishStep();
// Forgets the saved job: its settings and the step list.
void resetSteps();

QString stepListPath();
QString savedStepsDir();
int savedStepsNext();
int savedStepsTotal();
// The job's source as shown to the user.
QString stepsSourceName();
bool compareFilePaths(const QFileInfo &a, const QFileInfo &b);
