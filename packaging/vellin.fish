# fish completion for vellin and vellin-debug: options, their values, and
# USF/miniUSF files in any letter case (directories too, to get to them).

function __vellin_songs
    # The token as a name: My\ So and 'My So both mean My So.
    set -l token (commandline -ct | string replace -r '^[\'"]' '' | string unescape)
    for f in (__fish_complete_path "$token")
        set -l name (string split -f1 \t -- $f)
        if string match -q -- '*/' $name; or string match -qir '\.(usf|miniusf)$' -- $name
            printf '%s\n' $f
        end
    end
end

function __vellin_devices
    vellin --list-devices 2>/dev/null
end

complete -c vellin -f -a '(__vellin_songs)'
complete -c vellin -s o -l output -r -F -d 'Render to FILE (or every song into DIR/) instead of playing'
complete -c vellin -l format -x -a 'wav flac aiff w64 caf au' -d 'File type of renders'
complete -c vellin -s j -l jobs -x -d 'Songs rendered at once (with -o DIR/)'
complete -c vellin -l rate -x -a '44100 48000 96000' -d 'Resample renders to HZ'
complete -c vellin -l flac-level -x -a '0 1 2 3 4 5 6 7 8' -d 'FLAC compression of renders'
complete -c vellin -l seek -x -d 'Start each song at TIME'
complete -c vellin -s l -l loop -d 'Ignore the length and fade tags'
complete -c vellin -l info -d 'Print what each file holds; play nothing'
complete -c vellin -l json -d 'One JSON object per file'
complete -c vellin -l detect-length -d 'Find where each song starts repeating'
complete -c vellin -l write-tags -d 'Write the length found into the tags'
complete -c vellin -l force -d 'Replace a length tag that is there'
complete -c vellin -l replaygain -a 'track album off' -d 'Measure renders, or play with the ReplayGain tags'
complete -c vellin -l list-devices -d 'List the sound devices'
complete -c vellin -l device -x -a '(__vellin_devices)' -d 'Play on the sound device NAME'
complete -c vellin -l interpreter -d 'Run the main processor on the interpreter'
complete -c vellin -l recompiler -d 'Run the main processor on the recompiler'
complete -c vellin -l rsp -x -a 'auto hle lle' -d 'How the audio tasks run'
complete -c vellin -s q -l quiet -d 'Quieter: once no banner, twice only the messages'
complete -c vellin -l no-config -d 'Ignore the configuration file'
complete -c vellin -s h -l help -d 'Show the help'
complete -c vellin -l version -d 'Show the version'

complete -c vellin-debug -f -a '(__vellin_songs)'
complete -c vellin-debug -l interpreter -d 'Run the main processor on the interpreter'
complete -c vellin-debug -l recompiler -d 'Run the main processor on the recompiler'
complete -c vellin-debug -l rsp -x -a 'auto hle lle' -d 'How the audio tasks run'
complete -c vellin-debug -l frames -x -d 'Video frames to run'
complete -c vellin-debug -l regs -d 'Print the registers at the end'
complete -c vellin-debug -l dump-rdram -r -F -d 'Write RDRAM to FILE'
complete -c vellin-debug -l dump-framebuffer -r -F -d 'Write the frame buffer as a PNG'
complete -c vellin-debug -l dump-blocks -r -F -d 'Write the recompiled blocks to FILE'
complete -c vellin-debug -l fb-height -x -d 'Height of the frame buffer'
complete -c vellin-debug -l stats -d 'Print the run statistics'
complete -c vellin-debug -l count-instructions -d 'Count the instructions run'
complete -c vellin-debug -l simd -x -a 'scalar sse2 avx2' -d 'The instruction set of the audio loops'
complete -c vellin-debug -l fault-test -x -a 'segv ill fpe call' -d 'Raise a fault to test its handling'
complete -c vellin-debug -l seek-back -x -d 'At the end, seek back to MS of song time and play on'
complete -c vellin-debug -l samples -r -F -d 'With --seek-back: write the sound after the seek to FILE'
complete -c vellin-debug -s h -l help -d 'Show the help'
