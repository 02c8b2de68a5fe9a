# Tables of bench/training/mh-core.out, one per state: the joint log-likelihood
# after each sweep per chain, the median ns/token, and the sweeps and
# seconds each chain takes to reach the dense chain's value after 3, 6 and
# 12 sweeps. awk -f bench/training/mh-table.awk bench/training/mh-core.out
function flush(   i, j, m, n, v, c, s, t, x, out) {
  if (nm == 0) return
  printf "\n### %s\n\n| sweep |", state
  for (j = 1; j <= nm; j++) printf " %s |", mode[j]
  printf "\n|---|"
  for (j = 1; j <= nm; j++) printf "---|"
  printf "\n"
  for (i = 0; i <= ns; i++) {
    printf "| %d |", i
    for (j = 1; j <= nm; j++) if ((mode[j], i) in ll) printf " %.0f |", ll[mode[j], i]; else printf "  |"
    printf "\n"
  }
  printf "| median ns/token |"
  for (j = 1; j <= nm; j++) {
    n = 0
    for (i = 1; i <= ns; i++) if ((mode[j], i) in ns_tok) v[++n] = ns_tok[mode[j], i]
    # insertion sort: n is small
    for (i = 2; i <= n; i++) { x = v[i]; for (c = i - 1; c >= 1 && v[c] > x; c--) v[c + 1] = v[c]; v[c + 1] = x }
    m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    printf " %.0f |", m
  }
  printf "\n"
  split("3 6 12", targets, " ")
  for (t = 1; t <= 3; t++) {
    x = ll["dense", targets[t]] + 0
    printf "| to dense@%d: sweeps (s) |", targets[t]
    for (j = 1; j <= nm; j++) {
      out = sprintf(">%d", ns)
      s = 0
      for (i = 1; i <= ns; i++) {
        s += sec[mode[j], i]
        if ((mode[j], i) in ll && ll[mode[j], i] + 0 >= x) { out = sprintf("%d (%.0f s)", i, s); break }
      }
      printf " %s |", out
    }
    printf "\n"
  }
  nm = 0; ns = 0; delete seen
}
/tokens, .* documents/ { flush(); state = $1; sub(":$", "", state); n = split(state, p, "/"); state = p[n] }
/ sweep [0-9]+:/ {
  md = $1; sw = $3; sub(":", "", sw); sw += 0
  if (!(md in seen)) { seen[md] = 1; mode[++nm] = md }
  if (sw > ns) ns = sw
  for (f = 1; f <= NF; f++) {
    if ($f == "loglik") { x = $(f + 1); sub(",", "", x); ll[md, sw] = x + 0 }
    if ($f ~ /^ns\/token/) ns_tok[md, sw] = $(f - 1)
    if ($f == "s" || $f == "s,") sec[md, sw] = $(f - 1)
  }
}
END { flush() }
