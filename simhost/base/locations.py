"""Where the simulated host keeps things: the host's saved form and the data folder."""
import os

# The host's form is saved in this folder of the user's application-data
# folder, where the strategy's intake reads it.
FORM_FOLDER = "Dallvik_Roulette"
FORM_FILE = "form_data.txt"

DATA_ENV = "ORVANTA_DATA"
DATABASE = "orvanta.db"
OUTBOX = "outbox"
GRAPHS = "graphs"


def form_data_path(appdata):
    """The form data file inside the given application-data folder."""
    return os.path.join(appdata, FORM_FOLDER, FORM_FILE)


def appdata_folder(given=None):
    """The application-data folder given, else $APPDATA; None when neither is set."""
    folder = given or os.environ.get("APPDATA")
    return os.path.abspath(folder) if folder else None


def default_data_dir():
    return os.environ.get(DATA_ENV) or os.path.join(os.path.expanduser("~"), ".orvanta")


def database_path(data_dir):
    return os.path.join(os.path.abspath(data_dir), DATABASE)


def outbox_dir(data_dir):
    return os.path.join(os.path.abspath(data_dir), OUTBOX)


def picture_path(data_dir, session_id):
    return os.path.join(os.path.abspath(data_dir), GRAPHS, f"session-{session_id}.png")
