# The renames of compiled firmware objects (see fwlink.sh), read from their listings:
#   readelf -s -r -g -W OBJECT... | awk -v cache=DIR -v first=OBJECT -f fwrename.awk REDIRECTS -
# REDIRECTS: "NAME fw_NAME" lines (redirect.list's names); first: the first OBJECT (readelf names each
# object before its listing only when it lists more than one). For each OBJECT it writes DIR/OBJECT.map,
# the "OLD NEW" lines for objcopy --redefine-syms, and DIR/OBJECT.syms, the object's symbols as they
# are once renamed, in nm's format ("U NAME" for a name it uses, "0 T NAME" and kin for one it
# defines): the symbol check reads them there, so the linked object is never listed again. (readelf,
# not nm: nm loads the linker's plugin on every call, which costs more than a small object's listing.)
#
# Renamed: the object's own template and inline instantiations, that is its weak (W, V) and GNU-unique
# (u) definitions with C++ names, and its COMDAT group signatures (the C5/D5 names of constructor
# groups are not always the name of a member: left as they are, the linker would drop the firmware's
# group as a duplicate of the host's); then the redirected names, both where defined and where used.
#
# Kept: the vtable (_ZTV), VTT (_ZTT) and type info (_ZTI, _ZTS) of a class whose key function this
# object defines. Only the object that defines a class's key function (its first virtual function
# defined out of line) emits those, so no host copy exists to merge with, and host code that
# constructs such a class finds them by their own names. Such a vtable is one whose relocations name a
# member function of that very class that the object defines strongly (T): an inherited base's
# function does not count, and a template deriving from that base may be the host's too.

FILENAME == ARGV[1] { redirect[$1] = $2; next }

FNR == 1 { object = first }
/^File: / { finish(); object = substr($0, 7); next }

# readelf -s: "Num: Value Size Type Bind Vis Ndx Name"
/^Symbol table/ { symbols = 1; cls = ""; next }
/^Relocation section/ || /^COMDAT group section/ || /^Section group/ { symbols = 0 }
symbols && $1 ~ /^[0-9]+:$/ && NF >= 8 {
  type = $4; bind = $5; name = $8
  if (type == "SECTION" || type == "FILE") next
  if ($7 == "UND") letter = bind == "WEAK" ? "w" : "U"
  else if (bind == "UNIQUE") letter = "u"
  else if (bind == "WEAK") letter = type == "OBJECT" ? "V" : "W"
  else letter = type == "FUNC" ? "T" : "D"
  if (bind == "LOCAL") letter = tolower(letter)
  n++
  types[n] = letter
  names[n] = name
  if (letter == "T") strong[name] = 1
  if ((letter == "W" || letter == "V" || letter == "u") && name ~ /^_Z/) own[name] = 1
  next
}

# readelf -g: "COMDAT group section [    1] `.group' [SIGNATURE] contains 2 sections:"
/^COMDAT group section/ {
  if (match($0, /\[_Z[^]]*\] contains/)) own[substr($0, RSTART + 1, RLENGTH - 11)] = 1
  next
}

# readelf -r: a vtable's relocation section, ".rela.data.rel.ro._ZTV<class>"
/^Relocation section/ {
  cls = ""
  if (match($3, /\._ZTV[^']*/)) {
    cls = substr($3, RSTART + 5, RLENGTH - 5)
    # members of N...E (a nested name) are _ZN[K]..., of a plain name _ZN[K]<name>
    member = cls ~ /^N/ ? substr(cls, 2, length(cls) - 2) : cls
  }
  next
}

# readelf lists the symbols after the relocations: the vtable's member functions wait for them.
cls != "" && substr($5, 1, 3) == "_ZN" {
  name = substr($5, 4)
  sub(/^[rVK]+/, "", name)  # the member function's own qualifiers (const and kin)
  if (index(name, member) == 1) { r++; rcls[r] = cls; rfun[r] = $5 }
}

END { finish() }

function finish(  i, s, name, to, map, listing) {
  if (object == "") return
  map = cache object ".map"
  listing = cache object ".syms"
  printf "" > map
  printf "" > listing
  for (i = 1; i <= r; i++)
    if (rfun[i] in strong) keep["_ZTV" rcls[i]] = keep["_ZTT" rcls[i]] = keep["_ZTI" rcls[i]] = keep["_ZTS" rcls[i]] = 1
  for (s in redirect) to[s] = redirect[s]
  for (s in own) if (!(s in keep)) to[s] = "__fw" s
  for (s in to) print s, to[s] > map
  for (i = 1; i <= n; i++) {
    name = names[i] in to ? to[names[i]] : names[i]
    print (types[i] ~ /^[Uwv]$/ ? "" : "0 ") types[i], name > listing
  }
  close(map)
  close(listing)
  split("", strong); split("", own); split("", keep); split("", rcls); split("", rfun)
  n = r = 0
  object = cls = ""
  symbols = 0
}
