"""The simulated casino: its tables and their catalogue, the wheel's clock, the table's books and chip plans."""
