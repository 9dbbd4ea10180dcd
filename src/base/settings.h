// Fixed settings: every value is compiled in; nothing reads or writes a file.
#pragma once

inline constexpr int AudioHLE = 0;
inline constexpr int UseRecompiler = 1; // --interpreter selects the other core
inline constexpr int DetectSilence = 1;
inline constexpr int silencelength = 6; // seconds
inline constexpr int DefaultLength = 1;
inline constexpr int deflen = 180; // seconds
inline constexpr int deffade = 4;  // seconds
inline constexpr int CPUPriority = 3;
inline constexpr int FastSeek = 0;
inline constexpr int IgnoreTrackLength = 0;
inline constexpr char titlefmt[256] = "%game% - %title%";
inline constexpr double defrelvol = 1.0;
inline constexpr int Profiling = 0;
inline constexpr int ShowCPUPer = 0;

inline void ReadSettings() {}
inline void WriteSettings() {}
