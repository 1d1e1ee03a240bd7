namespace qw_placeholder { int unused; }
