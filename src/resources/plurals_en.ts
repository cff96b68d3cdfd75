<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- English singular and plural forms of the counted messages; every other text is its own English. -->
<TS version="2.1" language="en">
<context>
    <name>FixView</name>
    <message numerus="yes">
        <source>%1 fixed %n song(s) for you.</source>
        <translation>
            <numerusform>%1 fixed %n song for you.</numerusform>
            <numerusform>%1 fixed %n songs for you.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) could not be written.</source>
        <translation>
            <numerusform>%n file could not be written.</numerusform>
            <numerusform>%n files could not be written.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n duplicate(s) could not be moved.</source>
        <translation>
            <numerusform>%n duplicate could not be moved.</numerusform>
            <numerusform>%n duplicates could not be moved.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n duplicate song(s) were removed.</source>
        <translation>
            <numerusform>%n duplicate song was removed.</numerusform>
            <numerusform>%n duplicate songs were removed.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>WorkerView</name>
    <message numerus="yes">
        <source>%1 will process %n track(s) in %2 steps.</source>
        <translation>
            <numerusform>%1 will process %n track in %2 steps.</numerusform>
            <numerusform>%1 will process %n tracks in %2 steps.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PieChart</name>
    <message numerus="yes">
        <source>%1: %n track(s)</source>
        <translation>
            <numerusform>%1: %n track</numerusform>
            <numerusform>%1: %n tracks</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>StatisticsView</name>
    <message numerus="yes">
        <source>%1: %n track(s)</source>
        <translation>
            <numerusform>%1: %n track</numerusform>
            <numerusform>%1: %n tracks</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Worker</name>
    <message numerus="yes">
        <source>Found %n track(s)</source>
        <translation>
            <numerusform>Found %n track</numerusform>
            <numerusform>Found %n tracks</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Skipped %n more file(s)</source>
        <translation>
            <numerusform>Skipped %n more file</numerusform>
            <numerusform>Skipped %n more files</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>RunOutcomes</name>
    <message numerus="yes">
        <source>%n more track(s) failed the same way: %1</source>
        <translation>
            <numerusform>%n more track failed the same way: %1</numerusform>
            <numerusform>%n more tracks failed the same way: %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were written while another program wrote to them too: see the log.</source>
        <translation>
            <numerusform>%n file was written while another program wrote to it too: see the log.</numerusform>
            <numerusform>%n files were written while another program wrote to them too: see the log.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AcoustIDQueue</name>
    <message numerus="yes">
        <source>AcoustID could not be reached; %n track(s) could not be identified. Try again later.</source>
        <translation>
            <numerusform>AcoustID could not be reached; %n track could not be identified. Try again later.</numerusform>
            <numerusform>AcoustID could not be reached; %n tracks could not be identified. Try again later.</numerusform>
        </translation>
    </message>
</context>
</TS>
