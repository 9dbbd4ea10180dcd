// Player control: the input module's operations bound in `mod`, and the end
// of a song on the emulation thread.
#pragma once

extern char lastfn[1024]; // path given to the last play (the default of getfileinfo)

void config(void *window);
void about(void *window);
int isourfile(const char *path);
int play(const char *path);
// Note: <unistd.h> (pulled in by <atomic>, <thread>, <semaphore> ...) declares
// the C library's `int pause(void)`; a file that declares this one must not
// see it.
void pause();
void unpause();
int ispaused();
void stop();
int getlength();
int getoutputtime();
void setoutputtime(int ms);
void setvolume(int volume);
void setpan(int pan);
