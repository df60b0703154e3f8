# Only lower target versions of lowx exist (1.5 and 1.0). lowx-1.0 is also the
# best update of oldz, which it obsoletes, and is listed for oldz under
# src_to_qzpkgs_pkg since its requirement is missing; so dest_low_version_pkg
# names lowx-1.0, already written, rather than the higher lowx-1.5.
repo system 0 testtags <inline>
#>=Pkg: lowx 2.0 1 x86_64
#>=Pkg: oldz 1.0 1 x86_64
repo target 0 testtags <inline>
#>=Pkg: lowx 1.5 1 x86_64
#>=Pkg: lowx 1.0 1 x86_64
#>=Obs: oldz
#>=Req: missingcap
system x86_64 rpm system
