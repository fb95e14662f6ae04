#!/usr/bin/perl
# Makes the classic single-line mutants of chosen lines of one C++ file, for scripts/mutate.sh: a comparison
# flipped, a boundary moved by one, && and || swapped, a condition negated or its "!" dropped, true and false
# swapped, a statement dropped, a whole number off by one, two arguments of a call swapped. Each mutant
# changes one place of one line and nothing else, so the line numbers of the file stay as they were.
#
#     mutants.pl --list <file> <line>...             one line per mutant: <line>: <what changed>: <new text>
#     mutants.pl --into <folder> <file> <line>...    also writes each mutated file as <folder>/<n>, and
#                                                    <folder>/index with "<n><TAB><line><TAB><what changed>"
#     mutants.pl --function <file> <name>            the lines of each definition of the function <name>
#                                                    ("run" or "Class::run"), one "<first>-<last>" a line
#
# Strings, character literals, comments and preprocessor lines are never mutated; a binary operator counts
# only with a space on each side, as the tree's formatter writes it, so template brackets, shifts and
# arrows stay apart from comparisons.
use strict;
use warnings;

my $mode = shift @ARGV // '';
my $into;
if ($mode eq '--into') {
    $into = shift @ARGV;
} elsif ($mode ne '--list' && $mode ne '--function') {
    die "usage: mutants.pl --list <file> <line>... | --into <folder> <file> <line>... | --function <file> <name>\n";
}
my $file = shift @ARGV or die "mutants.pl: no file given\n";
my @wanted = @ARGV;
open(my $in, '<', $file) or die "mutants.pl: cannot read $file: $!\n";
my @lines = <$in>;
close $in;
chomp(my @text = @lines);

# Code only: literals' contents and comments become blanks of the same length, so positions found in the
# mask are positions in the line.
my @mask;
my $in_block = 0;
my $in_directive = 0;
for my $line (@text) {
    my $m = '';
    my $directive = $in_directive || $line =~ /^\s*#/;
    $in_directive = $directive && $line =~ /\\$/;
    if ($directive) {
        push @mask, ' ' x length $line;
        next;
    }
    my $i = 0;
    my $n = length $line;
    while ($i < $n) {
        my $c = substr($line, $i, 1);
        my $two = substr($line, $i, 2);
        if ($in_block) {
            if ($two eq '*/') { $m .= '  '; $i += 2; $in_block = 0; next; }
            $m .= ' '; $i++; next;
        }
        if ($two eq '//') { $m .= ' ' x ($n - $i); last; }
        if ($two eq '/*') { $m .= '  '; $i += 2; $in_block = 1; next; }
        if ($c eq "'" && $i > 0 && substr($line, $i - 1, 1) =~ /[0-9A-Fa-f]/ && substr($line, $i + 1, 1) =~ /[0-9A-Fa-f]/
            && $m =~ /\b[0-9][0-9A-Fa-fxX']*$/) {
            $m .= $c; $i++; next;    # a digit separator
        }
        if ($c eq '"' || $c eq "'") {
            my $j = $i + 1;
            while ($j < $n && substr($line, $j, 1) ne $c) { $j += substr($line, $j, 1) eq '\\' ? 2 : 1; }
            $j = $n - 1 if $j >= $n;
            $m .= $c . ('_' x ($j - $i - 1)) . $c;
            $i = $j + 1;
            next;
        }
        $m .= $c; $i++;
    }
    push @mask, $m;
}

if ($mode eq '--function') {
    my $name = $wanted[0] // die "mutants.pl: no function named\n";
    my @ranges = function_ranges($name);
    die "mutants.pl: no definition of $name in $file\n" unless @ranges;
    print "$_\n" for @ranges;
    exit 0;
}

# The index of the parenthesis that closes the one at $open, or -1 when it closes on a later line.
sub closing {
    my ($m, $open) = @_;
    my $depth = 0;
    for my $i ($open .. length($m) - 1) {
        my $c = substr($m, $i, 1);
        $depth++ if $c eq '(';
        $depth-- if $c eq ')';
        return $i if $depth == 0;
    }
    return -1;
}

# Where the bracket at $open in $code closes (any of (), {}, []), or -1 when it never does.
sub matching {
    my ($code, $open) = @_;
    my $depth = 0;
    for my $i ($open .. length($code) - 1) {
        my $c = substr($code, $i, 1);
        $depth++ if $c =~ /[(\[{]/;
        $depth-- if $c =~ /[)\]}]/;
        return $i if $depth == 0;
    }
    return -1;
}

# "<first>-<last>" of each definition of a function: its name and parameter list, then (past qualifiers, a
# trailing return type or a constructor's initialisers) its body. A call, a declaration or a name that only
# ends like this one ("rerun" for "run", "x.run(") is none.
sub function_ranges {
    my ($name) = @_;
    my $code = join("\n", @mask);
    my $line_at = sub { my $before = substr($code, 0, $_[0]); return 1 + ($before =~ tr/\n//); };
    my @ranges;
    while ($code =~ /(?<![\w.~>])\Q$name\E\s*\(/g) {
        my $start = $-[0];
        my $resume = pos($code);
        my $at = matching($code, $+[0] - 1);
        next if $at < 0;
        $at++;
        my $body = -1;
        while (1) {
            pos($code) = $at;
            if ($code =~ /\G\s*\{/gc) { $body = pos($code) - 1; last; }
            if ($code =~ /\G\s*(?:const|override|final|volatile|mutable|noexcept|&&|&)(?!\w)/gc) { $at = pos($code); next; }
            if ($code =~ /\G\s*(?:noexcept|throw)\s*\(/gc) { $at = matching($code, pos($code) - 1) + 1; last if $at <= 0; next; }
            if ($code =~ /\G\s*->\s*[\w:<>,\s*&]+?(?=\s*[{;])/gc) { $at = pos($code); next; }
            if ($code =~ /\G\s*:(?!:)/gc) {
                # Member initialisers: name(...) or name{...}, separated by commas, then the body.
                $at = pos($code);
                while (1) {
                    pos($code) = $at;
                    last unless $code =~ /\G\s*[\w:]+(?:<[^;{}()]*>)?\s*([({])/gc;
                    $at = matching($code, pos($code) - 1) + 1;
                    last if $at <= 0;
                    pos($code) = $at;
                    if ($code =~ /\G\s*,/gc) { $at = pos($code); next; }
                    if ($code =~ /\G\s*\{/gc) { $body = pos($code) - 1; }
                    last;
                }
            }
            last;
        }
        pos($code) = $resume;
        next if $body < 0;
        my $end = matching($code, $body);
        next if $end < 0;
        push @ranges, $line_at->($start) . '-' . $line_at->($end);
        pos($code) = $end + 1;
    }
    return @ranges;
}

my @mutants;    # [line number, what changed, new text]

sub replace_at {
    my ($number, $what, $at, $length, $with) = @_;
    my $t = $text[$number - 1];
    substr($t, $at, $length) = $with;
    push @mutants, [$number, $what, $t];
}

my %flip = ('==' => '!=', '!=' => '==', '<' => '>=', '>' => '<=', '<=' => '>', '>=' => '<');
my %shift = ('<' => '<=', '<=' => '<', '>' => '>=', '>=' => '>');
my %keyword = map { $_ => 1 } qw(if while for switch return sizeof catch alignof decltype noexcept static_assert);

sub previous_code_line {
    my ($number) = @_;
    for (my $k = $number - 2; $k >= 0; $k--) {
        (my $m = $mask[$k]) =~ s/\s+$//;
        return $m if $m =~ /\S/;
    }
    return '{';
}

for my $number (@wanted) {
    next if $number < 1 || $number > @text;
    my $m = $mask[$number - 1];
    next unless $m =~ /\S/;

    while ($m =~ / (==|!=|<=|>=|<|>) /g) {
        my ($op, $at) = ($1, $-[1]);
        replace_at($number, "$op to $flip{$op}", $at, length $op, $flip{$op});
        replace_at($number, "$op to $shift{$op}", $at, length $op, $shift{$op}) if $shift{$op};
    }
    while ($m =~ / (&&|\|\|) /g) {
        my ($op, $at) = ($1, $-[1]);
        replace_at($number, "$op to " . ($op eq '&&' ? '||' : '&&'), $at, 2, $op eq '&&' ? '||' : '&&');
    }
    while ($m =~ /\b(if|while) \(/g) {
        my $open = $+[0] - 1;
        my $close = closing($m, $open);
        next if $close < 0;
        my $t = $text[$number - 1];
        my $cond = substr($t, $open + 1, $close - $open - 1);
        next if $cond =~ /;/;    # an if with an initialiser
        replace_at($number, "$1 condition negated", $open + 1, length $cond, "!($cond)");
    }
    while ($m =~ /(?<![!=<>])!(?!=)/g) {
        replace_at($number, '! dropped', $-[0], 1, '');
    }
    while ($m =~ /\b(true|false)\b/g) {
        replace_at($number, "$1 to " . ($1 eq 'true' ? 'false' : 'true'), $-[1], length $1, $1 eq 'true' ? 'false' : 'true');
    }
    while ($m =~ /(?<![\w.'])([0-9]+)([uUlL]*)(?![\w.'])/g) {
        my ($digits, $at) = ($1, $-[1]);
        next if $digits =~ /^0[0-9]/;    # octal
        replace_at($number, "$digits to " . ($digits + 1), $at, length $digits, $digits + 1);
    }
    while ($m =~ /\b([A-Za-z_]\w*)(?:<[^()]*>)?\(/g) {
        my $name = $1;
        my $open = $+[0] - 1;
        next if $keyword{$name};
        my $close = closing($m, $open);
        next if $close < 0;
        # The top-level commas of the argument list.
        my @commas;
        my $depth = 0;
        for my $i ($open + 1 .. $close - 1) {
            my $c = substr($m, $i, 1);
            $depth++ if $c =~ /[(\[{]/;
            $depth-- if $c =~ /[)\]}]/;
            push @commas, $i if $c eq ',' && $depth == 0;
        }
        next unless @commas == 1;
        my $t = $text[$number - 1];
        my $first = substr($t, $open + 1, $commas[0] - $open - 1);
        my $second = substr($t, $commas[0] + 1, $close - $commas[0] - 1);
        s/^\s+|\s+$//g for $first, $second;
        next if $first eq '' || $second eq '' || $first eq $second;
        # Parameters of a declaration ("const T& name") are no arguments.
        my $parameter = qr/^(const\s+)?[\w:<>]+[\s*&]+\w+$/;
        next if $first =~ $parameter && $second =~ $parameter;
        replace_at($number, "arguments of $name swapped", $open + 1, $close - $open - 1, "$second, $first");
    }
    # A whole statement on this line: it starts after the end of another (or a block's or label's start),
    # ends here, and opens no block. It becomes an empty block, so a brace-less if keeps its shape.
    (my $code = $m) =~ s/^\s+|\s+$//g;
    my $before = previous_code_line($number);
    if ($code =~ /;$/ && $code !~ /^(for|case|default)\b/ && $code !~ /[{}]/ && $before =~ /([;{}:)]|\belse)$/
        && ($code =~ tr/(//) == ($code =~ tr/)//) && $code ne ';') {
        my $t = $text[$number - 1];
        my ($indent) = $t =~ /^(\s*)/;
        push @mutants, [$number, 'statement dropped', "$indent\{}"];
    }
}

my $count = 0;
for my $mutant (@mutants) {
    my ($number, $what, $new) = @$mutant;
    $count++;
    if (!defined $into) {
        print "$number: $what: $new\n";
        next;
    }
    my @copy = @lines;
    my ($ending) = $copy[$number - 1] =~ /(\r?\n)$/;
    $copy[$number - 1] = $new . ($ending // '');
    open(my $out, '>', "$into/$count") or die "mutants.pl: cannot write $into/$count: $!\n";
    print $out @copy;
    close $out or die "mutants.pl: cannot write $into/$count: $!\n";
    open(my $index, '>>', "$into/index") or die "mutants.pl: cannot write $into/index: $!\n";
    print $index "$count\t$number\t$what\n";
    close $index;
}
