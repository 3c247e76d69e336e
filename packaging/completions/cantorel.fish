# fish completion for cantorel

set -l commands encode count
complete -c cantorel -f
complete -c cantorel -n "not __fish_seen_subcommand_from $commands" -a encode -d 'Encode the wave files under DIR'
complete -c cantorel -n "not __fish_seen_subcommand_from $commands" -a count -d 'Print the number of wave files encode would hand over'
complete -c cantorel -a '(__fish_complete_directories)'

complete -c cantorel -s r -l recurse -d 'Include subdirectories'
complete -c cantorel -s d -l delete -d 'Delete each wave file once its MP3 is in place'
complete -c cantorel -s t -l template -x -d 'The encoder template'
complete -c cantorel -s b -l bitrate -x -a '8000 16000 24000 32000 56000 64000 96000 112000 128000 192000 256000' -d 'The bitrate in bit/s'
complete -c cantorel -l translate -d 'Name MP3 files from the track list'
complete -c cantorel -l no-translate -d 'Name MP3 files after their wave files'
complete -c cantorel -l trans-file -r -F -d 'The track list file name in each directory'
complete -c cantorel -l prefix -x -d 'The wave file name before the track number'
complete -c cantorel -l suffix -x -d 'The wave file name after the track number'
complete -c cantorel -l count -d 'Count first, so that progress shows the total'
complete -c cantorel -l no-count -d 'Do not count first'
complete -c cantorel -s n -l dry-run -d 'Print each encoder command line'
complete -c cantorel -s 0 -l null -d 'End each command of the dry run with NUL'
complete -c cantorel -s j -l jobs -x -d 'The number of encoders at once'
complete -c cantorel -s u -l update -d 'Skip wave files whose MP3 is up to date'
complete -c cantorel -l no-update -d 'Encode every wave file again'
complete -c cantorel -s o -l output-dir -x -a '(__fish_complete_directories)' -d 'The output tree'
complete -c cantorel -s v -l verbose -d 'Print every status text'
complete -c cantorel -s h -l help -d 'Show the help'
complete -c cantorel -l help-all -d 'Show the help with the options of Qt'
complete -c cantorel -l version -d 'Show the version'
