// Rotamo settings form: shows the extra fields of the chosen strategy and
// keeps the money limits sensible before the form is sent.

function toggleMossgardOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var mossgardContainer = document.getElementById('mossgard_container');
    var mossgardLevel = document.getElementById('mossgard_level');

    // Event listener for strategy selection
    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Mossgard') {
            mossgardContainer.classList.remove('hidden');
            mossgardLevel.setAttribute('required', 'required');
        } else {
            mossgardContainer.classList.add('hidden');
            mossgardLevel.removeAttribute('required');
            mossgardLevel.value = "";
        }
    });
}

function toggleBrondelOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var brondelContainer = document.getElementById('brondel_center_container');
    var brondelInput = document.getElementById('brondel_center_input');

    // Event listener for strategy selection
    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Brondel') {
            brondelContainer.classList.remove('hidden');
            brondelInput.setAttribute('required', 'required');
        } else {
            brondelContainer.classList.add('hidden');
            brondelInput.removeAttribute('required');
            brondelInput.value = "";
        }
    });
}

function checkLimits() {
    var balance = document.getElementById('initial_balance');
    var maxLoss = document.getElementById('max_loss');

    // The bot cannot lose more than the balance it starts with.
    function update() {
        var tooHigh = balance.value !== '' && Number(maxLoss.value) > Number(balance.value);
        maxLoss.setCustomValidity(tooHigh ? 'Max loss cannot exceed the balance.' : '');
    }
    balance.addEventListener('input', update);
    maxLoss.addEventListener('input', update);
}

document.addEventListener('DOMContentLoaded', function () {
    toggleMossgardOptions();
    toggleBrondelOptions();
    checkLimits();
});
