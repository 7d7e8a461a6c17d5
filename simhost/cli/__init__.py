"""The `orvanta` command line: its commands, argument kinds and terminal views."""
