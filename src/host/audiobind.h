// The built-in audio part bound as the core's audio plug-in, its sound going
// to the input module's output and visualisation.
#pragma once

// Fills in AudioPlugin (plugins/plugin.h) with the audio part's entry points
// and AudioSink (audio/audio.h) with the input module's output; before
// SetupPlugins. Done again it changes nothing.
void BindBuiltInAudio();
