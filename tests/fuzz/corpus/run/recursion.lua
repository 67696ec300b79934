function f(n) return f(n + 1) + 1 end
local ok = coresume(cocreate(f), 1)
goto skip
::skip::
f(0)
