Default
Speech
Music
