#pragma once

// The hand-back of a run's model objects to the thread that started the run.

class QThread;

// Moves the model objects that the run's thread made (tracks and their tags, log entries, albums,
// artists, releases) to the thread that started the run, before the run's thread ends.
class RunHandBack
{
public:
    // On the run's thread; what another thread made stays where it is.
    static void toThread(QThread *home);
};
