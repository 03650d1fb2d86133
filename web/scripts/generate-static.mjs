// Placeholder: the static-file generator (environment maps, earth textures, icons) is written with the shell.
