"""What a session leaves: its stored record, the report and its delivery, the pictures and the summary."""
